#include "encoding/byte_buffer.h"

#include <string.h>

#include "platform/heap.h"

int bufferInit(ByteBuffer* buffer) {
    buffer->data = nullptr;
    buffer->capacity = 0;
    return 1;
}

void bufferFree(ByteBuffer* buffer) {
    if (buffer->data != nullptr) {
        heapFree(buffer->data);
        buffer->data = nullptr;
        buffer->capacity = 0;
    }
}

unsigned char* bufferData(const ByteBuffer* buffer) { return buffer->data; }

int bufferReserve(ByteBuffer* buffer, uint32_t size) {
    if (size <= buffer->capacity) {
        return 1;
    }
    unsigned char* block = static_cast<unsigned char*>(heapAlloc(size));
    if (block == nullptr) {
        return 0;
    }
    if (buffer->data != nullptr) {
        memcpy(block, buffer->data, buffer->capacity);
        heapFree(buffer->data);
    }
    buffer->data = block;
    buffer->capacity = size;
    return 1;
}
