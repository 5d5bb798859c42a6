// The stand-in platform's state: what its services (kernel.cpp, loader.cpp, heap.cpp) read and
// count. It lives in the one shared library that the module links, so what a test writes here
// is what the module sees; tests write it through tests/standin/controls.h, the module never
// does. Each record's default value is a freshly booted NT machine.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/standin/kernel.h"

struct StandinKernel {
    DWORD platformId = VER_PLATFORM_WIN32_NT;
    bool versionFails = false;
    bool computerNameFails = false;
    char computerName[MAX_COMPUTERNAME_LENGTH + 1] = "ZEPHOST";
    unsigned computerNameCalls = 0;
};
extern StandinKernel standinKernel;

// A library that LoadLibraryA finds. The exports array is borrowed from whoever registered it.
struct StandinExport {
    const char* name;
    FARPROC address;
};
struct StandinModule {
    const char* name;
    const StandinExport* exports;
    size_t exportCount;
    unsigned loadCalls;
    int references;
};
const size_t standinMaxLibraries = 8;
struct StandinLoader {
    StandinModule libraries[standinMaxLibraries] = {};
    size_t count = 0;
    bool loadsFail = false;  // LoadLibraryA finds nothing, registered or not
};
extern StandinLoader standinLoader;
// The registered library of that name, matched without regard to case as on Windows; or null.
StandinModule* standinFindLibrary(const char* name);

// Told of each platform call that tests order against the fake package's calls (FreeLibrary);
// null tells nobody.
typedef void (*StandinEventSink)(const char* event);
extern StandinEventSink standinEventSink;

struct StandinHeapStats {
    uint64_t allocations;  // successful ones
    uint64_t failures;     // refused ones
    uint64_t releases;     // of non-null blocks
    int64_t live;          // allocations minus releases
};
// Called with every non-null block that the module releases, before it is gone.
typedef void (*StandinReleaseWatch)(const void* block);
struct StandinHeap {
    uint64_t numbered = 0;  // allocation requests since the last reset
    unsigned failNext = 0;  // that many of the next requests fail
    uint64_t failNth = 0;   // request number that fails, 0 = none
    uint64_t failFrom = 0;  // first request number of a failing run, 0 = none
    StandinHeapStats stats = {};
    StandinReleaseWatch watch = nullptr;
};
extern StandinHeap standinHeap;
