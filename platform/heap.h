// The module heap: every allocation of the module goes through this pair.
#pragma once

#include <stddef.h>

// Returns null when memory is exhausted; never throws. The block is not initialised.
void* heapAlloc(size_t size);

// Releasing null is harmless.
void heapFree(void* block);

// A copy of text, its NUL included, on the module heap; null when the heap is exhausted.
char* copyString(const char* text);

// Overwrites a secret in a way the compiler may not drop as a dead store.
void wipeMemory(void* block, size_t size);
