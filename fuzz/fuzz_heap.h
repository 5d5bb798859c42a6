// The module heap of the codec fuzz target: malloc, counted, and refusing on request, so
// that the target can check each conversion's one allocation and its failure path.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct FuzzHeapStats {
    uint64_t allocations;  // successful ones
    int64_t live;          // allocations minus releases
};

FuzzHeapStats fuzzHeapStats();

// While set, every allocation fails.
void fuzzHeapRefuse(bool refuse);
