// The module heap for the codec benchmarks: the C heap and nothing else.
#include <stdlib.h>

#include "platform/heap.h"

void* heapAlloc(size_t size) { return malloc(size == 0 ? 1 : size); }

void heapFree(void* block) { free(block); }
