#include <string.h>
#include <strings.h>

#include "platform/standin/controls.h"
#include "platform/standin/parts.h"

struct StandinModule {
    const char* name;
    const StandinExport* exports;
    size_t exportCount;
    unsigned loadCalls;
    int references;
};

namespace {

const size_t maxLibraries = 8;
StandinModule libraries[maxLibraries];
size_t libraryCount = 0;

StandinModule* findLibrary(const char* name) {
    for (size_t i = 0; i < libraryCount; ++i) {
        if (strcasecmp(libraries[i].name, name) == 0) {
            return &libraries[i];
        }
    }
    return nullptr;
}

bool isLibrary(HMODULE module) { return module >= libraries && module < libraries + libraryCount; }

}  // namespace

void standinResetLoader(void) { libraryCount = 0; }

void standinRegisterLibrary(const char* name, const StandinExport* exports, size_t count) {
    StandinModule* library = findLibrary(name);
    if (library == nullptr && libraryCount < maxLibraries) {
        library = &libraries[libraryCount++];
    }
    if (library != nullptr) {
        *library = StandinModule{name, exports, count, 0, 0};
    }
}

unsigned standinLoadCalls(const char* name) {
    StandinModule* library = findLibrary(name);
    return library ? library->loadCalls : 0;
}

int standinReferences(const char* name) {
    StandinModule* library = findLibrary(name);
    return library ? library->references : 0;
}

HMODULE LoadLibraryA(LPCSTR name) {
    StandinModule* library = findLibrary(name);
    if (library == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ++library->loadCalls;
    ++library->references;
    return library;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (isLibrary(module)) {
        for (size_t i = 0; i < module->exportCount; ++i) {
            if (strcmp(module->exports[i].name, name) == 0) {
                return module->exports[i].address;
            }
        }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    if (!isLibrary(module) || module->references == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    --module->references;
    standinJournal("FreeLibrary");
    return TRUE;
}
