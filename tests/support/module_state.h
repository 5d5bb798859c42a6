// One reset of everything that the module and the stand-in keep for the life of a process, so
// that every test, and every input of the command fuzzer, starts where a freshly loaded module
// on a freshly booted machine starts, whatever ran before it in the same process.
#pragma once

#include "tests/standin/controls.h"

#ifdef ZEPAUTH_MODULE_PATH
// This program loads the module itself, afresh for each test: loading gives every module-wide
// variable its load value, and there is no other copy of them to reset.
inline void resetModuleVariables(void) {}
#else
// This program links the module's objects in (tests/support/module_state.cpp): every
// module-wide variable back to its load value, the host state, the generator, its binding,
// the computer name and the active context. The active context is dropped, not released,
// just as unloading drops it.
void resetModuleVariables(void);
#endif

// The module's variables and the stand-in machine, its heap counters and journal included.
inline void resetModuleState(void) {
    resetModuleVariables();
    standinReset();
}
