// Fuzzes the Base64 codec. Each input is used twice: as text to decode, up to its first NUL as
// the module's callers pass it, and as bytes to encode. What each result must be is worked out
// here from the codec's rules, by ranges and bit by bit, and not from its tables.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "encoding/base64.h"
#include "encoding/byte_buffer.h"
#include "fuzz/fuzz_heap.h"

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of c, or -1 when c is outside the alphabet.
int valueOf(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    return c == '/' ? 63 : -1;
}

// libFuzzer keeps the input that gets here as a crash artifact.
void require(bool holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "base64_fuzz: %s\n", what);
        abort();
    }
}

// The bits of each character in turn, one byte for every eight collected.
std::string referenceDecode(const char* run, size_t n) {
    std::string bytes;
    uint32_t bits = 0;
    int held = 0;
    for (size_t i = 0; i < n; ++i) {
        bits = bits << 6 | static_cast<uint32_t>(valueOf(static_cast<unsigned char>(run[i])));
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes += static_cast<char>(bits >> held & 0xFF);
        }
    }
    return bytes;
}

std::string referenceEncode(const unsigned char* bytes, size_t count) {
    std::string text;
    uint32_t bits = 0;
    int held = 0;
    for (size_t i = 0; i < count; ++i) {
        bits = bits << 8 | bytes[i];
        held += 8;
        while (held >= 6) {
            held -= 6;
            text += alphabet[bits >> held & 63];
        }
    }
    if (held > 0) {
        text += alphabet[bits << (6 - held) & 63];
    }
    while (text.size() % 4 != 0) {
        text += '=';
    }
    return text;
}

// The text that encoding gives for the bytes of a run of n characters: the run with the spare
// bits of a last partial group cleared, or without a lone last character, then padded.
std::string canonicalText(const char* run, size_t n) {
    std::string text(run, n - (n % 4 == 1));
    if (n % 4 >= 2) {
        const int spare = n % 4 == 2 ? 0x0F : 0x03;
        const int value = valueOf(static_cast<unsigned char>(text.back()));
        text.back() = alphabet[value & ~spare];
    }
    while (text.size() % 4 != 0) {
        text += '=';
    }
    return text;
}

bool sameBytes(const ByteBuffer& buffer, const std::string& expected) {
    return expected.empty() || memcmp(buffer.data, expected.data(), expected.size()) == 0;
}

void checkDecode(const uint8_t* data, size_t size) {
    // An exactly sized copy that ends in its NUL: a read past the NUL is a read past the
    // block, which AddressSanitizer stops.
    char* text = static_cast<char*>(malloc(size + 1));
    if (size != 0) {
        memcpy(text, data, size);
    }
    text[size] = '\0';
    size_t start = 0;
    while (text[start] == ' ' || text[start] == '\t') {
        ++start;
    }
    size_t n = 0;
    while (valueOf(static_cast<unsigned char>(text[start + n])) >= 0) {
        ++n;
    }
    const std::string expected = referenceDecode(text + start, n);
    const uint32_t reserved = static_cast<uint32_t>(3 * ((n + 3) / 4) + 4);

    ByteBuffer out;
    bufferInit(&out);
    uint32_t length = 0xFFFFFFFF;
    const uint64_t allocations = fuzzHeapStats().allocations;
    require(base64Decode(text, &out, &length) == 1, "decoding failed");
    require(fuzzHeapStats().allocations == allocations + 1, "decoding did not allocate once");
    require(out.capacity == reserved, "decoding did not reserve 3 per started group and 4");
    require(length == 3 * n / 4, "the decoded length is not 3n/4 rounded down");
    require(sameBytes(out, expected), "the decoded bytes differ");
    require(out.data[length] == '\0', "no NUL follows the decoded bytes");

    // Once more into the same block, scribbled over: the same bytes and no allocation.
    memset(out.data, 0xA5, out.capacity);
    uint32_t again = 0xFFFFFFFF;
    require(base64Decode(text, &out, &again) == 1, "decoding into a block with room failed");
    require(fuzzHeapStats().allocations == allocations + 1, "a block with room was replaced");
    require(out.capacity == reserved && again == length && sameBytes(out, expected) &&
                out.data[length] == '\0',
            "decoding into a block with room gives other bytes");

    // The run alone, in a block that ends with the byte that ends the run: reading anything
    // past the run is a read past the block.
    char* runOnly = static_cast<char*>(malloc(n + 1));
    memcpy(runOnly, text + start, n + 1);
    ByteBuffer fromRun;
    bufferInit(&fromRun);
    uint32_t runLength = 0xFFFFFFFF;
    require(base64Decode(runOnly, &fromRun, &runLength) == 1 && runLength == length &&
                sameBytes(fromRun, expected),
            "the run alone decodes to other bytes");
    bufferFree(&fromRun);
    free(runOnly);

    // Re-encoding gives the run's canonical text, which decodes to the same bytes again.
    ByteBuffer encoded;
    bufferInit(&encoded);
    require(base64Encode(out.data, length, &encoded) == 1, "re-encoding failed");
    const char* reencoded = reinterpret_cast<const char*>(encoded.data);
    require(canonicalText(text + start, n) == reencoded,
            "re-encoding is not the canonical text of the run");
    ByteBuffer twice;
    bufferInit(&twice);
    uint32_t twiceLength = 0xFFFFFFFF;
    require(base64Decode(reencoded, &twice, &twiceLength) == 1 && twiceLength == length &&
                sameBytes(twice, expected),
            "decoding the re-encoded text gives other bytes");
    bufferFree(&twice);
    bufferFree(&encoded);

    // With the heap exhausted a block that is too small stays as it was, contents and all,
    // and no length is stored; one that is big enough is simply used.
    ByteBuffer held;
    bufferInit(&held);
    require(bufferReserve(&held, 8) == 1, "the heap failed the fuzzer");
    memset(held.data, 0x5A, 8);
    unsigned char* block = held.data;
    uint32_t untouched = 0xFFFFFFFF;
    fuzzHeapRefuse(true);
    const int result = base64Decode(text, &held, &untouched);
    fuzzHeapRefuse(false);
    require(held.data == block && held.capacity == 8, "a failed decoding replaced the block");
    if (reserved <= 8) {
        require(result == 1 && untouched == length && sameBytes(held, expected),
                "decoding into a block with room needed the heap");
    } else {
        const unsigned char scribble[8] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
        require(result == 0 && untouched == 0xFFFFFFFF && memcmp(held.data, scribble, 8) == 0,
                "a failed decoding changed the buffer or stored a length");
    }
    bufferFree(&held);

    bufferFree(&out);
    free(text);
}

void checkEncode(const uint8_t* data, size_t size) {
    // An exactly sized copy, so that reading a byte past count is a read past the block; no
    // block at all for no bytes, which must not be read.
    unsigned char* bytes = nullptr;
    if (size != 0) {
        bytes = static_cast<unsigned char*>(malloc(size));
        memcpy(bytes, data, size);
    }
    const uint32_t count = static_cast<uint32_t>(size);
    ByteBuffer out;
    bufferInit(&out);
    const uint64_t allocations = fuzzHeapStats().allocations;
    require(base64Encode(bytes, count, &out) == 1, "encoding failed");
    require(fuzzHeapStats().allocations == allocations + 1, "encoding did not allocate once");
    require(out.capacity == size + (size + 3) / 3 + 4, "encoding did not reserve its bound");
    const char* text = reinterpret_cast<const char*>(out.data);
    require(referenceEncode(bytes, size) == text, "the encoded text differs");

    ByteBuffer back;
    bufferInit(&back);
    uint32_t length = 0xFFFFFFFF;
    require(base64Decode(text, &back, &length) == 1 && length == count &&
                (size == 0 || memcmp(back.data, bytes, size) == 0),
            "the encoded text does not decode to the bytes");
    bufferFree(&back);
    bufferFree(&out);
    free(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFF) {
        return 0;
    }
    checkDecode(data, size);
    checkEncode(data, size);
    require(fuzzHeapStats().live == 0, "a block was left behind");
    return 0;
}
