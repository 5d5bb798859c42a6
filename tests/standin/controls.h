// Controls of the stand-in platform, for tests: they write the state that the stand-in's
// services read (platform/standin/state.h), which lives in the one shared library that both
// the tests and the module use, so what a test sets here is what the module sees.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/standin/state.h"

// Back to a freshly booted NT machine: platform id 2, a working version query, the computer
// name "ZEPHOST", no fake libraries, no heap faults, counters and journal cleared.
void standinReset(void);

void standinSetPlatformId(DWORD platformId);
void standinFailVersionQuery(bool fail);
void standinSetComputerName(const char* name);
void standinFailComputerNameQuery(bool fail);
unsigned standinComputerNameCalls(void);

// Fake libraries for LoadLibraryA and GetProcAddress. The exports array is borrowed and
// must outlive the registration; names of libraries match without regard to case, as on
// Windows, names of exports exactly.
void standinRegisterLibrary(const char* name, const StandinExport* exports, size_t count);
unsigned standinLoadCalls(const char* name);
// While set, LoadLibraryA finds no library at all, registered or not.
void standinFailLibraryLoads(bool fail);
int standinReferences(const char* name);
// Forgets every registered library and its counts.
void standinResetLoader(void);

// One ordered record of the platform calls that tests care about (FreeLibrary, and what the
// fake security package adds), so that orders across both can be checked.
void standinJournal(const char* event);
size_t standinJournalSize(void);
const char* standinJournalAt(size_t index);
// Clears the journal and has the stand-in's services report to it.
void standinResetJournal(void);

// Heap faults. Allocations are numbered from 1 after each reset.
void standinHeapFailNext(unsigned count);  // the next count allocations fail
void standinHeapFailNth(uint64_t nth);     // the nth allocation from now fails, 1 = the next
void standinHeapFailFrom(uint64_t nth);    // the nth and every later allocation fail
void standinHeapClearFaults(void);
StandinHeapStats standinHeapStats(void);
// Called with every non-null block that the module releases, before it is gone, so that a
// test can see what the block held at that moment. Null stops watching.
void standinHeapWatchReleases(StandinReleaseWatch watch);
