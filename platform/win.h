// The one place where the module gets its Windows names: the platform's own headers in the
// real DLL, our stand-in declarations in the native build.
#pragma once

#ifdef _WIN32
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
// windows.h must come first: sspi.h builds on its types.
// clang-format off
#include <windows.h>
#include <sspi.h>
// clang-format on
#else
#include "platform/standin/kernel.h"
#include "platform/standin/sspi.h"
#endif

// GetProcAddress hands back a generic function pointer; going through void(*)(void), the
// type that matches every other, converts it without -Wcast-function-type noise.
template <typename Function>
inline Function procAs(FARPROC proc) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(proc));
}
