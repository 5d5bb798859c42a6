/*
 * Numbers each allocation request, refuses those that standinHeap's settings select, and counts
 * the outcomes, so live is the number of blocks not yet released.
 */
#include "platform/heap.h"

#include <stdlib.h>

#include "platform/standin/state.h"

StandinHeap standinHeap;

namespace {

bool refuseThisRequest() {
    uint64_t number = ++standinHeap.numbered;
    if (standinHeap.failNext > 0) {
        --standinHeap.failNext;
        return true;
    }
    // Numbers start at 1, so failNth 0 matches nothing. With failNth 3 and failFrom 5, requests 3,
    // 5, 6 and later fail.
    return number == standinHeap.failNth ||
           (standinHeap.failFrom != 0 && number >= standinHeap.failFrom);
}

}  // namespace

void* heapAlloc(size_t size) {
    if (refuseThisRequest()) {
        ++standinHeap.stats.failures;
        return nullptr;
    }
    // malloc(0) may return null; the module never asks for 0 bytes, but stay well defined.
    void* block = malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        ++standinHeap.stats.allocations;
        ++standinHeap.stats.live;
    }
    return block;
}

void heapFree(void* block) {
    if (block != nullptr) {
        // The watch runs before free, while the block's bytes are still readable.
        if (standinHeap.watch != nullptr) {
            standinHeap.watch(block);
        }
        ++standinHeap.stats.releases;
        --standinHeap.stats.live;
        free(block);
    }
}
