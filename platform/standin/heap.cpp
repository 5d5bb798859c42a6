#include "platform/heap.h"

#include <stdlib.h>

#include "platform/standin/controls.h"
#include "platform/standin/parts.h"

namespace {

struct HeapFaults {
    uint64_t numbered = 0;  // allocation requests since the last reset
    unsigned failNext = 0;  // that many of the next requests fail
    uint64_t failNth = 0;   // request number that fails, 0 = none
    uint64_t failFrom = 0;  // first request number of a failing run, 0 = none
    StandinHeapStats stats = {};
    StandinReleaseWatch watch = nullptr;
};
HeapFaults heap;

bool refuseThisRequest() {
    uint64_t number = ++heap.numbered;
    if (heap.failNext > 0) {
        --heap.failNext;
        return true;
    }
    return number == heap.failNth || (heap.failFrom != 0 && number >= heap.failFrom);
}

}  // namespace

void standinResetHeap(void) { heap = HeapFaults(); }

void standinHeapFailNext(unsigned count) { heap.failNext = count; }
void standinHeapFailNth(uint64_t nth) { heap.failNth = nth == 0 ? 0 : heap.numbered + nth; }
void standinHeapFailFrom(uint64_t nth) { heap.failFrom = nth == 0 ? 0 : heap.numbered + nth; }

void standinHeapClearFaults(void) {
    heap.failNext = 0;
    heap.failNth = 0;
    heap.failFrom = 0;
}

StandinHeapStats standinHeapStats(void) { return heap.stats; }

void standinHeapWatchReleases(StandinReleaseWatch watch) { heap.watch = watch; }

void* heapAlloc(size_t size) {
    if (refuseThisRequest()) {
        ++heap.stats.failures;
        return nullptr;
    }
    // malloc(0) may return null; the module never asks for 0 bytes, but stay well defined.
    void* block = malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        ++heap.stats.allocations;
        ++heap.stats.live;
    }
    return block;
}

void heapFree(void* block) {
    if (block != nullptr) {
        if (heap.watch != nullptr) {
            heap.watch(block);
        }
        ++heap.stats.releases;
        --heap.stats.live;
        free(block);
    }
}
