/*
 * Finds libraries in standinLoader's registered array and hands out pointers into that array as
 * module handles, which the other calls check before use; references tracks loads not yet freed.
 */
#include <string.h>
#include <strings.h>

#include "platform/standin/state.h"

StandinLoader standinLoader;
StandinEventSink standinEventSink = nullptr;

StandinModule* standinFindLibrary(const char* name) {
    for (size_t i = 0; i < standinLoader.count; ++i) {
        if (strcasecmp(standinLoader.libraries[i].name, name) == 0) {
            return &standinLoader.libraries[i];
        }
    }
    return nullptr;
}

namespace {

bool isLibrary(HMODULE module) {
    // Tests the address against the registered entries before anything is read through it, so null
    // or a foreign handle is turned away.
    return module >= standinLoader.libraries &&
           module < standinLoader.libraries + standinLoader.count;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR name) {
    StandinModule* library = standinLoader.loadsFail ? nullptr : standinFindLibrary(name);
    if (library == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // loadCalls keeps growing, while FreeLibrary takes references back down.
    ++library->loadCalls;
    ++library->references;
    return library;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (isLibrary(module)) {
        for (size_t i = 0; i < module->exportCount; ++i) {
            // Export names match case exactly, unlike library names.
            if (strcmp(module->exports[i].name, name) == 0) {
                return module->exports[i].address;
            }
        }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    // A free without a matching load fails here, keeping references from going negative.
    if (!isLibrary(module) || module->references == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    --module->references;
    // Reached for successful frees only.
    if (standinEventSink != nullptr) {
        standinEventSink("FreeLibrary");
    }
    return TRUE;
}
