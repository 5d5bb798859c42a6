/*
 * Holds the Base64 encoder and decoder to standard vectors, hand-worked cases and slow bit-by-bit
 * codecs, and checks the capacity they reserve and what a failure leaves behind. Short tests go
 * through the fixture's encode and decode, which share one buffer. Tests of the reserved capacity
 * mostly take a fresh buffer, since room left by an earlier call would hide what the current one
 * asks for. Many inputs sit in heap blocks of their exact size, so that a read too far leaves the
 * block.
 */
#include <string.h>

#include <string>
#include <vector>

#include "encoding/base64.h"
#include "tests/support/fixtures.h"

namespace {

// The longest run that the decoder decodes in one pass, while it looks for the run's end.
const size_t onePassRun = 16384;

class Base64Test : public StandinTest {
  protected:
    Base64Test() { bufferInit(&out); }
    ~Base64Test() override { bufferFree(&out); }

    std::string encode(const std::string& bytes) {
        EXPECT_EQ(base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()), &out),
                  1);
        // The text is read up to its NUL and copied, so out may be overwritten next, as in
        // decode(encode(bytes)).
        return reinterpret_cast<const char*>(bufferData(&out));
    }

    // Decodes from an exactly sized heap copy, so that reading past the NUL is caught.
    std::string decode(const std::string& text) {
        std::vector<char> exact(text.begin(), text.end());
        exact.push_back('\0');
        // A start value that no short case expects, so a length that was never stored does not
        // pass for zero.
        uint32_t length = 0xDEAD;
        EXPECT_EQ(base64Decode(exact.data(), &out, &length), 1);
        EXPECT_EQ(bufferData(&out)[length], '\0') << "a NUL follows the decoded bytes";
        return std::string(reinterpret_cast<const char*>(bufferData(&out)), length);
    }

    ByteBuffer out;
};

struct Vector {
    const char* bytes;
    const char* text;
};

// RFC 4648, section 10.
const Vector rfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST_F(Base64Test, StandardVectorsEncodeExactlyAndDecodeWithAndWithoutPads) {
    for (const Vector& v : rfcVectors) {
        EXPECT_EQ(encode(v.bytes), v.text);
        EXPECT_EQ(decode(v.text), v.bytes) << v.text;
        std::string unpadded = v.text;
        // "Zg==" has its last other character at 1 and is cut to "Zg". For the empty text the
        // search gives npos, which wraps to 0 when 1 is added, and erasing from 0 is valid there.
        unpadded.erase(unpadded.find_last_not_of('=') + 1);
        EXPECT_EQ(decode(unpadded), v.bytes) << unpadded;
    }
}

// The bound is count + (count + 3) / 3 + 4 in whole numbers: 4 bytes give 4 + 2 + 4 = 10, enough
// for eight characters and the NUL.
TEST_F(Base64Test, EncodingReservesTheOutputBoundInOneAllocation) {
    const uint32_t expected[] = {5, 6, 7, 9, 10};
    for (uint32_t count = 0; count < 5; ++count) {
        ByteBuffer fresh;
        bufferInit(&fresh);
        const unsigned char bytes[4] = {1, 2, 3, 4};
        uint64_t before = standinHeapStats().allocations;
        ASSERT_EQ(base64Encode(bytes, count, &fresh), 1);
        EXPECT_EQ(fresh.capacity, expected[count]) << count;
        EXPECT_EQ(standinHeapStats().allocations, before + 1);
        bufferFree(&fresh);
    }
}

// The bits left over in the last character must be zero: 0xFF splits into 111111 and 110000, which
// are '/' and 'w'. The zero bytes need the explicit length, as a plain literal would end at the
// first of them.
TEST_F(Base64Test, EncodingIsCanonicalWithZeroSpareBits) {
    EXPECT_EQ(encode(std::string("\xff", 1)), "/w==");
    EXPECT_EQ(encode(std::string("\xff\xff", 2)), "//8=");
    EXPECT_EQ(encode(std::string("\0\0\0\0", 4)), "AAAAAA==");
}

// For 0xC0000000 the bound is 0xC0000000 + 0x40000001 + 4, which is past 32 bits. Only one byte
// stands behind the pointer, so the refusal must come before any reading.
TEST_F(Base64Test, EncodingRefusesACountWhoseBoundWouldWrap) {
    const unsigned char byte = 0;
    for (uint32_t count : {0xFFFFFFFFu, 0xC0000000u}) {
        EXPECT_EQ(base64Encode(&byte, count, &out), 0);
        EXPECT_EQ(bufferData(&out), nullptr);
    }
    EXPECT_EQ(standinHeapStats().allocations, 0u);
}

TEST_F(Base64Test, EncodingFailsWhenTheHeapIsExhausted) {
    standinHeapFailNext(1);
    EXPECT_EQ(base64Encode(reinterpret_cast<const unsigned char*>("abc"), 3, &out), 0);
    EXPECT_EQ(bufferData(&out), nullptr);
}

TEST_F(Base64Test, RoundTripsEveryByteValueAtEveryLengthUpToAFewGroups) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        // 37 is odd, so the first 256 steps give each byte value once.
        bytes += static_cast<char>((i * 37 + 11) & 0xFF);
    }
    for (size_t length = 0; length <= 70; ++length) {
        // The start moves along with the length, so each length sees other bytes; the last slice
        // ends at 140 of the 300.
        std::string input = bytes.substr(length, length);
        std::string text = encode(input);
        EXPECT_EQ(text.size(), 4 * ((length + 2) / 3));
        EXPECT_EQ(decode(text), input) << length;
    }
    EXPECT_EQ(decode(encode(bytes)), bytes);
}

struct Lenient {
    const char* text;
    // A string with its own length, because the "AAAA" case expects three zero bytes.
    std::string bytes;
    const char* why;
};

TEST_F(Base64Test, DecodingIsLenient) {
    const Lenient cases[] = {
        {" \t \tZm9v", "foo", "leading spaces and tabs are skipped"},
        {"\nZm9v", "", "a leading line end ends the run at once"},
        {"\rZm9v", "", "so does a leading carriage return"},
        {"Zm9v\r\nYmFy", "foo", "a line break ends decoding"},
        {"Zm9v YmFy", "foo", "a blank inside ends decoding"},
        {"Zm9v\x80YmFy", "foo", "a byte from 0x80 up ends decoding"},
        {"Zm9v\xffYmFy", "foo", "so does 0xFF"},
        {"Zg==Zm9v", "f", "text after the first pad is ignored"},
        {"Zg=", "f", "two characters with one pad"},
        {"Zg", "f", "two characters without pads"},
        {"Zm8", "fo", "three characters without pad"},
        {"=Zm9v", "", "a leading pad gives zero bytes"},
        {"", "", "the empty text gives zero bytes"},
        {"Zm9v-_", "foo", "the URL-safe characters are outside the alphabet"},
        {"AAAA", std::string(3, '\0'), "zero bytes decode as bytes"},
    };
    for (const Lenient& c : cases) {
        EXPECT_EQ(decode(c.text), c.bytes) << c.why;
    }
}

TEST_F(Base64Test, DecodedLengthIsThreeQuartersOfTheRunRoundedDown) {
    const std::string run = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY";
    for (uint32_t n = 0; n <= 32; ++n) {
        // Lengths one past a group, such as 5, have their own test below.
        if (n % 4 == 1) {
            continue;
        }
        uint32_t length = 0;
        ASSERT_EQ(base64Decode((run.substr(0, n) + "=\n").c_str(), &out, &length), 1);
        // Six characters carry 36 bits, which is four whole bytes: 18 / 4 = 4, the text "ABCD".
        EXPECT_EQ(length, 3 * n / 4) << n;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bufferData(&out)), length),
                  std::string("ABCDEFGHIJKLMNOPQRSTUVWX").substr(0, length));
    }
}

// The extra character carries six bits, too few for a byte, and is dropped without an error.
TEST_F(Base64Test, ARunOfOneCharacterPastAGroupYieldsNoByteForIt) {
    EXPECT_EQ(decode("Zm9vY"), "foo");
    EXPECT_EQ(decode("Z"), "");
}

// The reservation is three bytes per started group plus 4: 3 * 4 + 4 = 16, which holds the twelve
// bytes and the NUL.
TEST_F(Base64Test, SixteenCharactersGiveTwelveBytesInABufferOfSixteen) {
    uint32_t length = 0;
    ASSERT_EQ(base64Decode("QUJDREVGR0hJSktM", &out, &length), 1);
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(out.capacity, 16u);
}

TEST_F(Base64Test, DecodedLengthMayBeNull) {
    ASSERT_EQ(base64Decode("Zm9vYmFy", &out, nullptr), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(bufferData(&out)), "foobar");
}

TEST_F(Base64Test, DecodingFailsWhenTheHeapIsExhaustedAndStoresNoLength) {
    // Two bytes are too few for the eight characters below, which need 3 * 2 + 4 = 10, so the
    // decoder has to grow the block and meets the failure.
    ASSERT_EQ(bufferReserve(&out, 2), 1);
    unsigned char* block = bufferData(&out);
    uint32_t length = 77;
    standinHeapFailNext(1);
    EXPECT_EQ(base64Decode("Zm9vYmFy", &out, &length), 0);
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(bufferData(&out), block);
    EXPECT_EQ(out.capacity, 2u);
}

TEST_F(Base64Test, BothWriteFromTheStartOverWhatTheBufferHeld) {
    ASSERT_EQ(bufferReserve(&out, 64), 1);
    // With the block full of 'x', a missing NUL after either result would show as extra text.
    memset(bufferData(&out), 'x', 64);
    EXPECT_EQ(encode("foo"), "Zm9v");
    EXPECT_EQ(decode("Zm8="), "fo");
    EXPECT_EQ(out.capacity, 64u);
}

// Plain bit-by-bit codecs to hold the real ones against, over lengths that reach the
// whole-word paths; runs too long for the decoder's stack area are tested further down.
const char alphabetText[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Only the low held bits still count; older ones may shift out at the top. For "f", 0x66, the loop
// emits 0x66 >> 2 = 25, 'Z', and keeps two bits; these are shifted up by 4 to 32, 'g', and two
// pads follow.
std::string plainEncode(const std::string& bytes) {
    std::string text;
    uint32_t bits = 0;
    int held = 0;
    for (char c : bytes) {
        bits = bits << 8 | static_cast<unsigned char>(c);
        for (held += 8; held >= 6; held -= 6) {
            text += alphabetText[bits >> (held - 6) & 63];
        }
    }
    if (held > 0) {
        text += alphabetText[bits << (6 - held) & 63];
    }
    // The outer remainder turns 4 into 0, so a text of whole groups gets no pads.
    text.append((4 - text.size() % 4) % 4, '=');
    return text;
}

// Each character must be in the alphabet, since the result of strchr is used unchecked. Fewer than
// eight bits left at the end are dropped: "Zg" gives 25 << 6 | 32 = 1632, and 1632 >> 4 is 0x66,
// 'f'.
std::string plainDecode(const std::string& run) {
    std::string bytes;
    uint32_t bits = 0;
    int held = 0;
    for (char c : run) {
        bits = bits << 6 | static_cast<uint32_t>(strchr(alphabetText, c) - alphabetText);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes += static_cast<char>(bits >> held & 0xFF);
        }
    }
    return bytes;
}

// The unsigned arithmetic wraps, so a seed gives the same run everywhere and a failing length can
// be repeated. The index comes from bit 16 up because the low bits of such a generator repeat
// after few steps.
std::string scrambledRun(size_t n, uint32_t seed) {
    std::string run;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        run += alphabetText[seed >> 16 & 63];
    }
    return run;
}

TEST_F(Base64Test, EncodesEveryLengthLikeAPlainEncoderAndReservesItsBound) {
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 100; ++length) {
        lengths.push_back(length);
    }
    lengths.insert(lengths.end(), {1024, 4097, 16386});
    for (size_t length : lengths) {
        std::string bytes;
        for (size_t i = 0; i < length; ++i) {
            bytes += static_cast<char>((i * 151 + length * 7 + 3) & 0xFF);
        }
        // An exactly sized copy, so that a read past the last byte is caught.
        const std::vector<unsigned char> exact(bytes.begin(), bytes.end());
        ByteBuffer fresh;
        bufferInit(&fresh);
        ASSERT_EQ(base64Encode(exact.data(), static_cast<uint32_t>(length), &fresh), 1);
        EXPECT_EQ(reinterpret_cast<const char*>(bufferData(&fresh)), plainEncode(bytes)) << length;
        // For 1024 bytes this is 1024 + 342 + 4 = 1370, one more than the 1368 characters and the
        // NUL need.
        EXPECT_EQ(fresh.capacity, length + (length + 3) / 3 + 4) << length;
        bufferFree(&fresh);
    }
}

TEST_F(Base64Test, DecodesRunsOfEveryLengthUpToThousandsOfCharactersExactly) {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 1600; ++n) {
        lengths.push_back(n);
    }
    lengths.insert(lengths.end(), {2047, 2048, 4099, 10002});
    // Picked by n % 5. As 4 and 5 share no factor, the sweep pairs each ender with each remainder
    // of a group. The empty one lets the NUL end the run, so nothing may be appended there: "QUJD"
    // would lengthen it.
    const std::string enders[] = {"=", "\n", "", "\x80", "-"};
    for (size_t n : lengths) {
        const std::string run = scrambledRun(n, static_cast<uint32_t>(n));
        // The run ends at its first byte outside the alphabet; what follows must not count.
        const std::string text = run + enders[n % 5] + (n % 5 == 2 ? "" : "QUJD");
        ByteBuffer fresh;
        bufferInit(&fresh);
        std::vector<char> exact(text.begin(), text.end());
        exact.push_back('\0');
        uint32_t length = 0xDEAD;
        ASSERT_EQ(base64Decode(exact.data(), &fresh, &length), 1);
        ASSERT_EQ(length, 3 * n / 4) << n;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bufferData(&fresh)), length),
                  plainDecode(run.substr(0, n - (n % 4 == 1))))
            << n;
        EXPECT_EQ(bufferData(&fresh)[length], '\0') << n;
        // A started group counts in full: 5 characters reserve 3 * 2 + 4 = 10 bytes, though they
        // decode to 3.
        EXPECT_EQ(fresh.capacity, 3 * ((n + 3) / 4) + 4) << n;
        bufferFree(&fresh);
    }
}

TEST_F(Base64Test, AFailedDecodingLeavesTheBlockAndItsBytesAsTheyWere) {
    // Short runs and runs past the decoder's stack area: none may have written a byte into the
    // old block by the time the reservation fails.
    for (size_t n : {size_t{40}, size_t{3000}, onePassRun, onePassRun + 1, size_t{20000}}) {
        ByteBuffer held;
        bufferInit(&held);
        // Smaller than any of these runs needs: even 40 characters ask for 3 * 10 + 4 = 34 bytes,
        // so each decoding must grow the block.
        ASSERT_EQ(bufferReserve(&held, 16), 1);
        memset(bufferData(&held), 'x', 16);
        unsigned char* block = bufferData(&held);
        uint32_t length = 77;
        standinHeapFailNext(1);
        EXPECT_EQ(base64Decode(scrambledRun(n, 5).c_str(), &held, &length), 0) << n;
        EXPECT_EQ(bufferData(&held), block);
        EXPECT_EQ(held.capacity, 16u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 16), std::string(16, 'x')) << n;
        EXPECT_EQ(length, 77u);
        bufferFree(&held);
    }
}

}  // namespace

namespace {

// What the decoding rules make of text, worked out by hand: the run after the leading blanks,
// and the bytes that it decodes to.
struct ExpectedRun {
    size_t start;
    size_t n;
    std::string bytes;
};

ExpectedRun expectedRunOf(const std::string& text) {
    ExpectedRun expected = {0, 0, ""};
    while (expected.start < text.size() &&
           (text[expected.start] == ' ' || text[expected.start] == '\t')) {
        ++expected.start;
    }
    // The test for zero is needed because strchr also finds the NUL that ends the alphabet, which
    // would carry the run on over a zero byte.
    while (expected.start + expected.n < text.size() && text[expected.start + expected.n] != 0 &&
           strchr(alphabetText, text[expected.start + expected.n]) != nullptr) {
        ++expected.n;
    }
    const size_t n = expected.n;
    // A lone character past the last group is cut off first: a run of 5 is decoded as 4.
    expected.bytes = plainDecode(text.substr(expected.start, n - (n % 4 == 1)));
    return expected;
}

// Decodes from a block of exactly size bytes (a copy of them, on the heap, so that reading past
// it is caught) into a fresh buffer, and checks the outcome against expected.
void expectDecodes(const char* from, size_t size, const ExpectedRun& expected) {
    // The block need not end in a NUL; the byte that ends the run is enough.
    std::vector<char> exact(from, from + size);
    ByteBuffer fresh;
    bufferInit(&fresh);
    uint32_t decoded = 0xDEAD;
    ASSERT_EQ(base64Decode(exact.data(), &fresh, &decoded), 1);
    ASSERT_EQ(decoded, 3 * expected.n / 4);
    ASSERT_EQ(fresh.capacity, 3 * ((expected.n + 3) / 4) + 4);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(bufferData(&fresh)), decoded), expected.bytes);
    ASSERT_EQ(bufferData(&fresh)[decoded], '\0');
    bufferFree(&fresh);
}

// Both from the whole text with its NUL and from the run alone with the one byte that ends it:
// nothing past that byte may be read, as the text may end there.
void expectDecodesWithoutReadingPastTheRun(const std::string& text) {
    const ExpectedRun expected = expectedRunOf(text);
    // Names the run in any failure reported below, which the helper's own line could not tell
    // apart.
    SCOPED_TRACE(testing::Message() << "run of " << expected.n << " from " << expected.start
                                    << " in " << text.size() << " bytes");
    expectDecodes(text.c_str(), text.size() + 1, expected);
    // For "Zm9v-_" this is the five bytes "Zm9v-". Leading blanks are left out, so the same n and
    // bytes are expected as from the whole text.
    expectDecodes(text.c_str() + expected.start, expected.n + 1, expected);
}

TEST_F(Base64Test, EachByteValueAtEachPlaceEndsTheRunExactlyWhenOutsideTheAlphabet) {
    for (size_t length = 1; length <= 40; ++length) {
        const std::string run = scrambledRun(length, static_cast<uint32_t>(length * 31));
        for (size_t place = 0; place < length; ++place) {
            // Zero is left out, as the text would end there. A value inside the alphabet must keep
            // the run whole, and a space or tab at place 0 moves its start instead of ending it.
            for (int value = 1; value < 256; ++value) {
                std::string text = run;
                text[place] = static_cast<char>(value);
                expectDecodesWithoutReadingPastTheRun(text);
                // A fatal failure returns only from the helper that met it, so the loops have to
                // stop themselves; they would otherwise go on through some 209,000 texts.
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

// The first 16 KiB of a run are decoded while its end is looked for; the part of a longer run
// past them is decoded once its end is known.
TEST_F(Base64Test, RunsAroundAndPastSixteenKibibytesDecodeExactly) {
    std::vector<size_t> lengths;
    for (size_t n = onePassRun - 14; n <= onePassRun + 16; ++n) {
        lengths.push_back(n);
    }
    lengths.insert(lengths.end(), {20001, 32768, 50002, 65539});
    const std::string enders[] = {"=", "\n", "", "\x80", "-"};
    for (size_t n : lengths) {
        const std::string run = scrambledRun(n, static_cast<uint32_t>(n));
        // With the empty ender "QUJD" joins the run, so n = 16372 is tested as 16376. The
        // expectation still holds because it is worked out from the finished text, not from n.
        expectDecodesWithoutReadingPastTheRun(run + enders[n % 5] + "QUJD");
        if (HasFatalFailure()) {
            return;
        }
    }
}

}  // namespace
