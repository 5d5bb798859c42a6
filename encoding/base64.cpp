#include "encoding/base64.h"

#include <string.h>

// Both tables are constexpr here, so that the per-position tables below are built from them by
// the compiler and cannot drift from them.
constexpr char base64Alphabet[64] = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
    'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
    'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
    'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/',
};

// clang-format off
constexpr int32_t base64Values[256] = {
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

// Whole-word loads and stores go through memcpy, which compiles to one move; the byte order
// is dealt with here alone, so the same source is right on a machine of either order.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr uint32_t littleEndian(uint32_t word) { return __builtin_bswap32(word); }
constexpr uint64_t bigEndian(uint64_t word) { return word; }
// Two stored 4-byte words of which the second starts at the first one's fourth byte.
constexpr uint64_t overlapped(uint32_t first, uint32_t second) {
    return uint64_t{first} << 32 | uint64_t{second} << 8;
}
#elif defined(__GNUC__)
constexpr uint32_t littleEndian(uint32_t word) { return word; }
constexpr uint64_t bigEndian(uint64_t word) { return __builtin_bswap64(word); }
constexpr uint64_t overlapped(uint32_t first, uint32_t second) {
    return first | uint64_t{second} << 24;
}
#else
#error "a compiler of the GNU family is needed: its byte order macros and byte swaps are used"
#endif

inline uint64_t loadBigEndian64(const unsigned char* at) {
    uint64_t word;
    memcpy(&word, at, 8);
    return bigEndian(word);
}

inline uint32_t loadLittleEndian32(const unsigned char* at) {
    uint32_t word;
    memcpy(&word, at, 4);
    return littleEndian(word);
}

inline void storeWord(unsigned char* at, uint32_t word) { memcpy(at, &word, 4); }

// One table per position in a group, each entry already shifted to where its character or
// bits go in the 4-byte word that is stored: a group then costs one look-up per character
// and an OR of the four, with no shifting into place and no byte swap.
struct EncodeTables {
    uint32_t at[4][64];  // the character of each 6-bit value, as byte k of the word
};

constexpr EncodeTables makeEncodeTables() {
    EncodeTables tables = {};
    for (uint32_t k = 0; k < 4; ++k) {
        for (uint32_t value = 0; value < 64; ++value) {
            const uint32_t c = static_cast<unsigned char>(base64Alphabet[value]);
            tables.at[k][value] = littleEndian(c << 8 * k);
        }
    }
    return tables;
}

constexpr EncodeTables encodeTables = makeEncodeTables();

// The stored word of the four characters of the 24-bit group at bit 8 of bits.
inline uint32_t quadOf(uint64_t bits) {
    return encodeTables.at[0][bits >> 26 & 63] | encodeTables.at[1][bits >> 20 & 63] |
           encodeTables.at[2][bits >> 14 & 63] | encodeTables.at[3][bits >> 8 & 63];
}

// Marks a byte outside the alphabet in every decode table. It lies in the fourth byte of the
// word, which holds no decoded bits, so it survives the OR of a group's look-ups.
constexpr uint32_t outsideMark = littleEndian(0x80000000u);

struct DecodeTables {
    uint32_t at[4][256];  // the bits of each character's value, in bytes 0 to 2 of the word
};

constexpr DecodeTables makeDecodeTables() {
    DecodeTables tables = {};
    for (uint32_t k = 0; k < 4; ++k) {
        for (uint32_t c = 0; c < 256; ++c) {
            const int32_t value = base64Values[c];
            if (value >= 64) {
                tables.at[k][c] = outsideMark;
                continue;
            }
            // The group's 24 bits, first byte in the top bits, then laid out first byte first.
            const uint32_t bits = static_cast<uint32_t>(value) << (18 - 6 * k);
            tables.at[k][c] =
                littleEndian((bits >> 16 & 0xFF) | (bits & 0xFF00) | (bits & 0xFF) << 16);
        }
    }
    return tables;
}

constexpr DecodeTables decodeTables = makeDecodeTables();

// The longest run that decoding takes, a multiple of 4 whose output bound still fits 32 bits.
// Only a 64-bit build can even hold a longer text; it is decoded no further than this, which
// keeps every count exact and every loop bounded.
const uint32_t longestRun = 0xFFFFFFFCu;

// The decoded bytes of the start of a run are kept on the stack until the run's end is known
// and the output is reserved, so that the characters there are read and looked up only once.
// Finding the end takes a load and a test per character however it is done, as a byte may be
// read only once the byte before it is known to be in the run (the text may end right after
// the run's last byte, with no NUL): about what decoding while testing costs, so a separate
// pass to decode afterwards nearly doubles the time. These 12 KiB hold the bytes of 16 KiB of
// text, far more than any challenge; only the part of a longer run past them takes two passes.
// Even, as the scan takes two groups a step.
const uint32_t scratchGroups = 4096;

// A load that spans several stores still in flight waits until they are all written, and the
// stores of a short run are all in flight when it is copied out: up to this many groups are
// copied in the very words they were stored in, which the processor forwards at once.
const uint32_t shortRunGroups = 32;

// Looks up the group at run, testing each character before it reads the next, and returns
// how many of its characters are in the alphabet: 4 for a whole group. From the second
// character on, word receives the OR of the look-ups so far: the group's bytes as stored. The
// OR carries the mark of a byte outside the alphabet along, so one test after each look-up
// covers the whole group so far; the test cannot wait for all four, as the character after
// the run's end may be past the NUL.
inline uint32_t scanGroup(const unsigned char* run, uint32_t* word) {
    uint32_t bits = decodeTables.at[0][run[0]];
    if ((bits & outsideMark) != 0) {
        return 0;
    }
    bits |= decodeTables.at[1][run[1]];
    *word = bits;
    if ((bits & outsideMark) != 0) {
        return 1;
    }
    bits |= decodeTables.at[2][run[2]];
    *word = bits;
    if ((bits & outsideMark) != 0) {
        return 2;
    }
    bits |= decodeTables.at[3][run[3]];
    *word = bits;
    return (bits & outsideMark) != 0 ? 3 : 4;
}

// Decodes whole groups of the run into to, at most limit of them (an even number), two
// groups to an 8-byte store; a group in which the run ends, and a whole group before it in
// the same pair, have a 4-byte store each. Returns how many characters of the run it saw: 4
// for each whole group, and those of the group in which the run ended. Seeing 4 * limit
// means the run may go on. Writes up to 4 bytes past the last byte that it makes.
uint32_t decodeWhileScanning(const unsigned char* run, unsigned char* to, uint32_t limit) {
    for (uint32_t group = 0; group < limit; group += 2, run += 8, to += 6) {
        uint32_t first = 0;
        const uint32_t firstSeen = scanGroup(run, &first);
        if (firstSeen != 4) {
            storeWord(to, first);
            return 4 * group + firstSeen;
        }
        uint32_t second = 0;
        const uint32_t secondSeen = scanGroup(run + 4, &second);
        if (secondSeen != 4) {
            storeWord(to, first);
            storeWord(to + 3, second);
            return 4 * group + 4 + secondSeen;
        }
        const uint64_t pair = overlapped(first, second);
        memcpy(to, &pair, 8);
    }
    return 4 * limit;
}

// Copies the bytes of a short run out of the scratch area in the shape that
// decodeWhileScanning stored them: seen characters, made into made bytes.
void copyShortRun(unsigned char* to, const unsigned char* scratch, uint32_t seen, uint32_t made) {
    const uint32_t whole = seen / 4;
    uint32_t at = 0;
    for (uint32_t pairs = whole / 2; pairs > 0; --pairs, at += 6) {
        memcpy(to + at, scratch + at, 8);
    }
    for (; at < made; at += 3) {
        memcpy(to + at, scratch + at, 4);
    }
}

// Length of the run at text, at most limit (a multiple of 4); stops at the first byte outside
// the alphabet, the terminating NUL included, and reads nothing past that byte.
uint32_t runLength(const unsigned char* text, uint32_t limit) {
    for (uint32_t n = 0; n < limit; n += 4) {
        if (base64Values[text[n]] >= 64) {
            return n;
        }
        if (base64Values[text[n + 1]] >= 64) {
            return n + 1;
        }
        if (base64Values[text[n + 2]] >= 64) {
            return n + 2;
        }
        if (base64Values[text[n + 3]] >= 64) {
            return n + 3;
        }
    }
    return limit;
}

// The stored word of the group of four characters in the low 32 bits of chars, the first one
// lowest. (A 64-bit argument spares the compiler some needless zero extensions.)
inline uint32_t groupOf(uint64_t chars) {
    return decodeTables.at[0][chars & 0xFF] | decodeTables.at[1][chars >> 8 & 0xFF] |
           decodeTables.at[2][chars >> 16 & 0xFF] | decodeTables.at[3][chars >> 24 & 0xFF];
}

// Decodes count characters, all known to be in the alphabet, into to; returns the end of the
// bytes. Writes up to 4 bytes past that end.
unsigned char* decodeKnownRun(const unsigned char* run, uint32_t count, unsigned char* to) {
    uint32_t groups = count / 4;
    // With the run known, whole groups can be loaded as words and taken apart in registers,
    // which leaves the loads to the look-ups. Four groups a step; all four loads come before
    // the first store, as the compiler cannot know that the bytes do not overlap the text and
    // would otherwise keep each load behind the store before it.
    for (; groups >= 4; groups -= 4, run += 16, to += 12) {
        const uint32_t first = loadLittleEndian32(run);
        const uint32_t second = loadLittleEndian32(run + 4);
        const uint32_t third = loadLittleEndian32(run + 8);
        const uint32_t fourth = loadLittleEndian32(run + 12);
        storeWord(to, groupOf(first));
        storeWord(to + 3, groupOf(second));
        storeWord(to + 6, groupOf(third));
        storeWord(to + 9, groupOf(fourth));
    }
    for (; groups > 0; --groups, run += 4, to += 3) {
        storeWord(to, groupOf(loadLittleEndian32(run)));
    }
    // The last characters one by one, as the byte after them may end the text. A lone sixth
    // bit group cannot make a byte and gives none.
    const uint32_t rest = count % 4;
    if (rest >= 2) {
        const uint32_t third = rest == 3 ? decodeTables.at[2][run[2]] : 0;
        storeWord(to, decodeTables.at[0][run[0]] | decodeTables.at[1][run[1]] | third);
        to += rest - 1;
    }
    return to;
}

}  // namespace

int base64Encode(const unsigned char* bytes, uint32_t count, ByteBuffer* out) {
    const uint64_t bound = uint64_t{count} + (uint64_t{count} + 3) / 3 + 4;
    if (bound > UINT32_MAX || !bufferReserve(out, static_cast<uint32_t>(bound))) {
        return 0;
    }
    unsigned char* text = bufferData(out);
    uint32_t left = count;
    // Two groups from one 8-byte load, while the two bytes past them are still input.
    for (; left >= 8; left -= 6, bytes += 6, text += 8) {
        const uint64_t bits = loadBigEndian64(bytes);
        storeWord(text, quadOf(bits >> 32));
        storeWord(text + 4, quadOf(bits >> 8));
    }
    for (; left >= 3; left -= 3, bytes += 3, text += 4) {
        storeWord(text, quadOf(uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                               uint32_t{bytes[2]} << 8));
    }
    if (left != 0) {
        // Missing bytes count as zero, so the spare bits before the pads are zero.
        const uint32_t group = uint32_t{bytes[0]} << 16 | (left == 2 ? uint32_t{bytes[1]} << 8 : 0);
        text[0] = static_cast<unsigned char>(base64Alphabet[group >> 18]);
        text[1] = static_cast<unsigned char>(base64Alphabet[group >> 12 & 63]);
        text[2] = left == 2 ? static_cast<unsigned char>(base64Alphabet[group >> 6 & 63]) : '=';
        text[3] = '=';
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
    unsigned char scratch[3 * scratchGroups + 4];
    const uint32_t seen = decodeWhileScanning(run, scratch, scratchGroups);
    const uint32_t n =
        seen == 4 * scratchGroups ? seen + runLength(run + seen, longestRun - seen) : seen;
    const uint32_t startedGroups = n / 4 + (n % 4 != 0);
    if (!bufferReserve(out, 3 * startedGroups + 4)) {
        return 0;
    }
    unsigned char* bytes = bufferData(out);
    // A lone sixth bit group cannot make a byte and gives none: 3n/4 rounded down.
    const uint32_t scanned = 3 * seen / 4;
    if (seen / 4 <= shortRunGroups) {
        copyShortRun(bytes, scratch, seen, scanned);
    } else {
        memcpy(bytes, scratch, scanned);
    }
    unsigned char* end = decodeKnownRun(run + seen, n - seen, bytes + scanned);
    *end = '\0';
    if (decodedLength != nullptr) {
        *decodedLength = static_cast<uint32_t>(end - bytes);
    }
    return 1;
}
