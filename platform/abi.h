// Calling conventions and visibility of the functions that cross the host boundary.
#pragma once

#ifdef _WIN32
// The host pushes arguments last first and removes them itself.
#define ZEP_CDECL __cdecl
// Exported through the .def file, under the undecorated name.
#define ZEP_EXPORT
#else
// x86-64 has one calling convention; there is nothing to choose.
#define ZEP_CDECL
#define ZEP_EXPORT __attribute__((visibility("default")))
#endif
