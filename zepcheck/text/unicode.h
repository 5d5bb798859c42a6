// UTF-8 and UTF-16 as the command line, standard input and the console give them, read
// strictly: an overlong form, a surrogate written in UTF-8, a code point past U+10FFFF or an
// unpaired UTF-16 surrogate is no text, never a guess.
#pragma once

#include <stddef.h>

#include <string>

// The length of the UTF-8 sequence at text[at, length) and its code point in *codePoint; 0 when
// the bytes there are not one whole, shortest UTF-8 sequence of a scalar value.
size_t utf8Sequence(const char* text, size_t length, size_t at, char32_t* codePoint);

// Whether text[0, length) is UTF-8 from end to end.
bool isUtf8(const char* text, size_t length);

// text[0, length), valid UTF-8, as UTF-16 in out[0, capacity): the number of units written, or
// kNotConverted when the text is not UTF-8 or the room is short. Nothing but out holds the
// result, so that a secret's caller can wipe it.
const size_t kNotConverted = static_cast<size_t>(-1);
size_t utf8ToUtf16(const char* text, size_t length, char16_t* out, size_t capacity);

// UTF-16 into UTF-8; false (and *out cleared) for an unpaired surrogate. For text that is not a
// secret: the result is a growing string.
bool utf16ToUtf8(const char16_t* text, size_t length, std::string* out);

// The code point c (a scalar value or a lone surrogate) as UTF-8, appended to out.
void appendUtf8(char32_t c, std::string* out);

// The code point at text[*at, length) of UTF-16, *at moved past it; an unpaired surrogate is
// returned as itself.
char32_t nextUtf16(const char16_t* text, size_t length, size_t* at);

// "U+00E9": how a message names a character without writing it.
std::string codePointName(char32_t codePoint);
