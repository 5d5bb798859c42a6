/*
 * Backs the module's heap with malloc and free, kept as a pair.
 */
#include "platform/heap.h"

#include <stdlib.h>

void* heapAlloc(size_t size) { return malloc(size); }

void heapFree(void* block) { free(block); }
