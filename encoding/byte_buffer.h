// A growable heap block that grows only to the exact size asked for. It records its size,
// never how much of it is in use: writers keep that length or end their text with a NUL.
#pragma once

#include <stdint.h>

struct ByteBuffer {
    unsigned char* data;  // null exactly when capacity is 0
    uint32_t capacity;
};

int bufferInit(ByteBuffer* buffer);
void bufferFree(ByteBuffer* buffer);
unsigned char* bufferData(const ByteBuffer* buffer);

// Makes capacity at least size, keeping the contents; 0 when the heap is exhausted, and then
// the buffer is exactly as it was.
int bufferReserve(ByteBuffer* buffer, uint32_t size);
