/*
 * Backs heapAlloc and heapFree with malloc and free, counting successes and releases, so live is
 * zero once each block handed out has come back.
 */
#include "fuzz/fuzz_heap.h"

#include <stdlib.h>

#include "platform/heap.h"

namespace {

FuzzHeapStats stats = {};
bool refusing = false;

}  // namespace

FuzzHeapStats fuzzHeapStats() { return stats; }

void fuzzHeapRefuse(bool refuse) { refusing = refuse; }

void* heapAlloc(size_t size) {
    if (refusing) {
        return nullptr;
    }
    // malloc(0) may return null, which would look like a failure.
    void* block = malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        ++stats.allocations;
        ++stats.live;
    }
    return block;
}

void heapFree(void* block) {
    if (block != nullptr) {
        --stats.live;
        free(block);
    }
}
