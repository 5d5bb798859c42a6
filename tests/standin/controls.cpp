/*
 * Settings go by plain assignment into three globals, for kernel, loader and heap, and a reset
 * assigns a default-constructed value over each. Since that wipes registrations, counters, armed
 * faults and the release watch alike, a test resets first and arranges afterwards. Figures come
 * back as copies, or as 0 for a library that is not registered.
 */
#include <string.h>

#include "tests/standin/controls.h"

void standinReset(void) {
    standinKernel = StandinKernel();
    SetLastError(0);
    standinResetLoader();
    standinResetJournal();
    // Statistics restart here too, so a caller that totals them across resets must save them
    // first.
    standinHeap = StandinHeap();
}

void standinSetPlatformId(DWORD platformId) { standinKernel.platformId = platformId; }
void standinFailVersionQuery(bool fail) { standinKernel.versionFails = fail; }
void standinFailComputerNameQuery(bool fail) { standinKernel.computerNameFails = fail; }
unsigned standinComputerNameCalls(void) { return standinKernel.computerNameCalls; }

void standinSetComputerName(const char* name) {
    strncpy(standinKernel.computerName, name, sizeof standinKernel.computerName - 1);
    standinKernel.computerName[sizeof standinKernel.computerName - 1] = '\0';
}

void standinResetLoader(void) { standinLoader = StandinLoader(); }

void standinRegisterLibrary(const char* name, const StandinExport* exports, size_t count) {
    StandinModule* library = standinFindLibrary(name);
    // Registering a known name again reuses its slot and restarts its counts; a new name is
    // dropped silently once the table is full.
    if (library == nullptr && standinLoader.count < standinMaxLibraries) {
        library = &standinLoader.libraries[standinLoader.count++];
    }
    if (library != nullptr) {
        *library = StandinModule{name, exports, count, 0, 0};
    }
}

void standinFailLibraryLoads(bool fail) { standinLoader.loadsFail = fail; }

unsigned standinLoadCalls(const char* name) {
    StandinModule* library = standinFindLibrary(name);
    return library ? library->loadCalls : 0;
}

int standinReferences(const char* name) {
    StandinModule* library = standinFindLibrary(name);
    return library ? library->references : 0;
}

void standinHeapFailNext(unsigned count) { standinHeap.failNext = count; }
void standinHeapFailNth(uint64_t nth) {
    // With 5 allocations already numbered, nth 1 stores 6. Zero is kept as zero, which means no
    // fault.
    standinHeap.failNth = nth == 0 ? 0 : standinHeap.numbered + nth;
}
void standinHeapFailFrom(uint64_t nth) {
    standinHeap.failFrom = nth == 0 ? 0 : standinHeap.numbered + nth;
}

// Numbering and statistics stay, so figures from before and after can be compared.
void standinHeapClearFaults(void) {
    standinHeap.failNext = 0;
    standinHeap.failNth = 0;
    standinHeap.failFrom = 0;
}

StandinHeapStats standinHeapStats(void) { return standinHeap.stats; }

void standinHeapWatchReleases(StandinReleaseWatch watch) { standinHeap.watch = watch; }
