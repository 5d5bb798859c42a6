#include "platform/heap.h"

void wipeMemory(void* block, size_t size) {
    // Stores through a volatile pointer are observable behaviour, so they survive optimisation.
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(block);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}
