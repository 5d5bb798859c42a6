// The machine's ANSI code page, the only text that the module's A entry points (and the NTLM
// package behind them) take: its two conversions, behind an interface so that what zepcheck
// decides about them is tested without Windows.
#pragma once

#include <stddef.h>

class CodePage {
  public:
    virtual ~CodePage() = default;

    // Its number, as messages name it: 1252 for "code page 1252".
    virtual unsigned number() const = 0;

    // text[0, length) of this code page as UTF-16 in out[0, capacity): the number of units
    // written, or kNoConversion when the bytes are not text of this code page or the room is
    // short. length is never 0.
    virtual size_t toWide(const char* text, size_t length, char16_t* out,
                          size_t capacity) const = 0;

    // text[0, length) of UTF-16 in this code page, with no best-fit lookalike: the number of
    // bytes it takes, written to out[0, capacity) only when they fit; kNoConversion when it
    // cannot be converted. *usedDefault is set when a character has no bytes of its own and
    // the code page's default character stood in. length is never 0.
    virtual size_t fromWide(const char16_t* text, size_t length, char* out, size_t capacity,
                            bool* usedDefault) const = 0;

    static const size_t kNoConversion = static_cast<size_t>(-1);
};
