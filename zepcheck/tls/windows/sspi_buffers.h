// SSPI's buffers as Schannel's calls take them. Windows only.
#pragma once

#define SECURITY_WIN32
#include <windows.h>
// After windows.h, which it builds on.
#include <security.h>

inline SecBuffer secBuffer(unsigned long type, unsigned long size, void* bytes) {
    SecBuffer made;
    made.BufferType = type;
    made.cbBuffer = size;
    made.pvBuffer = bytes;
    return made;
}

inline SecBufferDesc secBufferDesc(SecBuffer* buffers, unsigned long count) {
    SecBufferDesc made;
    made.ulVersion = SECBUFFER_VERSION;
    made.cBuffers = count;
    made.pBuffers = buffers;
    return made;
}
