// Standard Base64 out (RFC 4648 alphabet, "=" pads, one line), lenient Base64 in.
#pragma once

#include <stdint.h>

#include "encoding/byte_buffer.h"

extern const char base64Alphabet[64];

// 6-bit value of each alphabet character; 64 for every other byte value.
extern const int32_t base64Values[256];

// Writes the NUL-terminated Base64 text of count bytes into out. 0 when the output cannot be
// reserved, also when its size would not fit in 32 bits.
int base64Encode(const unsigned char* bytes, uint32_t count, ByteBuffer* out);

// Decodes the run of alphabet characters after any leading spaces and tabs; whatever follows
// the run is ignored. Writes the bytes and a NUL into out and their number to decodedLength
// (when not null). 0 only when the output cannot be reserved.
int base64Decode(const char* text, ByteBuffer* out, uint32_t* decodedLength);
