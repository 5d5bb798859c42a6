#include "zepcheck/text/unicode.h"

#include <stdio.h>

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

bool isSurrogate(char32_t c) { return c >= 0xd800 && c <= 0xdfff; }

// The lead byte of a sequence of two, three or four bytes: its mark, the bits it carries, and
// the smallest value that needs this many bytes (anything below is an overlong form).
struct LeadByte {
    unsigned char mask;
    unsigned char mark;
    size_t size;
    char32_t least;
};

const LeadByte kLeadBytes[] = {
    {0xe0, 0xc0, 2, 0x80}, {0xf0, 0xe0, 3, 0x800}, {0xf8, 0xf0, 4, 0x10000}};

}  // namespace

size_t utf8Sequence(const char* text, size_t length, size_t at, char32_t* codePoint) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    const LeadByte* row = nullptr;
    for (const LeadByte& candidate : kLeadBytes) {
        if ((lead & candidate.mask) == candidate.mark) {
            row = &candidate;
        }
    }
    if (row == nullptr) {
        return 0;
    }
    size_t size = row->size;
    char32_t value = lead & static_cast<unsigned char>(~row->mask);
    char32_t least = row->least;
    if (length - at < size) {
        return 0;
    }
    for (size_t i = 1; i < size; ++i) {
        unsigned char byte = static_cast<unsigned char>(text[at + i]);
        if (!isContinuation(byte)) {
            return 0;
        }
        value = (value << 6) | (byte & 0x3f);
    }
    if (value < least || value > 0x10ffff || isSurrogate(value)) {
        return 0;
    }
    *codePoint = value;
    return size;
}

bool isUtf8(const char* text, size_t length) {
    for (size_t at = 0; at < length;) {
        char32_t codePoint = 0;
        size_t size = utf8Sequence(text, length, at, &codePoint);
        if (size == 0) {
            return false;
        }
        at += size;
    }
    return true;
}

size_t utf8ToUtf16(const char* text, size_t length, char16_t* out, size_t capacity) {
    size_t written = 0;
    for (size_t at = 0; at < length;) {
        char32_t c = 0;
        size_t size = utf8Sequence(text, length, at, &c);
        size_t units = c >= 0x10000 ? 2 : 1;
        if (size == 0 || capacity - written < units) {
            return kNotConverted;
        }
        if (units == 2) {
            out[written++] = static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10));
            out[written++] = static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff));
        } else {
            out[written++] = static_cast<char16_t>(c);
        }
        at += size;
    }
    return written;
}

char32_t nextUtf16(const char16_t* text, size_t length, size_t* at) {
    char32_t c = text[(*at)++];
    if (c >= 0xd800 && c <= 0xdbff && *at < length && text[*at] >= 0xdc00 && text[*at] <= 0xdfff) {
        c = 0x10000 + ((c - 0xd800) << 10) + (text[(*at)++] - 0xdc00);
    }
    return c;
}

bool utf16ToUtf8(const char16_t* text, size_t length, std::string* out) {
    out->clear();
    for (size_t at = 0; at < length;) {
        char32_t c = nextUtf16(text, length, &at);
        if (isSurrogate(c)) {
            out->clear();
            return false;
        }
        appendUtf8(c, out);
    }
    return true;
}

void appendUtf8(char32_t c, std::string* out) {
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xc0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xe0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        *out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        *out += static_cast<char>(0xf0 | (c >> 18));
        *out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        *out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

std::string codePointName(char32_t codePoint) {
    char name[16];
    snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
    return name;
}
