/*
 * Measures, allocates and copies with the NUL counted, passing heapAlloc's null through.
 */
#include <string.h>

#include "platform/heap.h"

char* copyString(const char* text) {
    size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(heapAlloc(size));
    if (copy != nullptr) {
        memcpy(copy, text, size);
    }
    return copy;
}
