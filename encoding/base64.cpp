#include "encoding/base64.h"

#include <string.h>

const char base64Alphabet[64] = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
    'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
    'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
    'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/',
};

// clang-format off
const int32_t base64Values[256] = {
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 62, 64, 64, 64, 63,
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 64, 64, 64, 64, 64, 64,
    64,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 64, 64, 64, 64, 64,
    64, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
};
// clang-format on

namespace {

const unsigned char notInAlphabet = 64;

// Four characters of one 24-bit group, written with one 32-bit store.
inline void encodeGroup(uint32_t group, unsigned char* text) {
    const unsigned char quad[4] = {
        static_cast<unsigned char>(base64Alphabet[group >> 18]),
        static_cast<unsigned char>(base64Alphabet[(group >> 12) & 63]),
        static_cast<unsigned char>(base64Alphabet[(group >> 6) & 63]),
        static_cast<unsigned char>(base64Alphabet[group & 63]),
    };
    memcpy(text, quad, 4);
}

inline uint32_t valueOf(unsigned char c) { return static_cast<uint32_t>(base64Values[c]); }

// Length of the run of alphabet characters at text; stops at the first byte outside it,
// the terminating NUL included, and reads nothing past that byte.
uint32_t runLength(const unsigned char* text) {
    uint32_t n = 0;
    while (valueOf(text[n]) < notInAlphabet) {
        ++n;
    }
    return n;
}

}  // namespace

int base64Encode(const unsigned char* bytes, uint32_t count, ByteBuffer* out) {
    const uint64_t bound = uint64_t{count} + (uint64_t{count} + 3) / 3 + 4;
    if (bound > UINT32_MAX || !bufferReserve(out, static_cast<uint32_t>(bound))) {
        return 0;
    }
    unsigned char* text = bufferData(out);
    const uint32_t wholeGroups = count / 3;
    for (uint32_t i = 0; i < wholeGroups; ++i, bytes += 3, text += 4) {
        encodeGroup(uint32_t{bytes[0]} << 16 | uint32_t{bytes[1]} << 8 | bytes[2], text);
    }
    const uint32_t rest = count % 3;
    if (rest != 0) {
        // Missing bytes count as zero, so the spare bits before the pads are zero.
        const uint32_t second = rest == 2 ? bytes[1] : 0;
        encodeGroup(uint32_t{bytes[0]} << 16 | second << 8, text);
        text[3] = '=';
        if (rest == 1) {
            text[2] = '=';
        }
        text += 4;
    }
    *text = '\0';
    return 1;
}

int base64Decode(const char* text, ByteBuffer* out, uint32_t* decodedLength) {
    const unsigned char* run = reinterpret_cast<const unsigned char*>(text);
    while (*run == ' ' || *run == '\t') {
        ++run;
    }
    const uint32_t n = runLength(run);
    const uint32_t startedGroups = n / 4 + (n % 4 != 0);
    if (!bufferReserve(out, 3 * startedGroups + 4)) {
        return 0;
    }
    unsigned char* bytes = bufferData(out);
    const uint32_t wholeGroups = n / 4;
    for (uint32_t i = 0; i < wholeGroups; ++i, run += 4, bytes += 3) {
        const uint32_t group =
            valueOf(run[0]) << 18 | valueOf(run[1]) << 12 | valueOf(run[2]) << 6 | valueOf(run[3]);
        bytes[0] = static_cast<unsigned char>(group >> 16);
        bytes[1] = static_cast<unsigned char>(group >> 8);
        bytes[2] = static_cast<unsigned char>(group);
    }
    // A final group of two characters gives one byte, of three two bytes; a lone sixth bit
    // group cannot make a byte and gives none.
    const uint32_t rest = n % 4;
    if (rest >= 2) {
        const uint32_t group =
            valueOf(run[0]) << 18 | valueOf(run[1]) << 12 | (rest == 3 ? valueOf(run[2]) << 6 : 0);
        *bytes++ = static_cast<unsigned char>(group >> 16);
        if (rest == 3) {
            *bytes++ = static_cast<unsigned char>(group >> 8);
        }
    }
    *bytes = '\0';
    const uint32_t length = static_cast<uint32_t>(bytes - bufferData(out));
    if (decodedLength != nullptr) {
        *decodedLength = length;
    }
    return 1;
}
