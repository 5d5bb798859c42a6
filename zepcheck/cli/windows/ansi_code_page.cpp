#include "zepcheck/cli/windows/ansi_code_page.h"

#include <limits.h>
#include <windows.h>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide text is UTF-16");

namespace {

// Where the machine's ANSI code page is UTF-8 (a choice of Windows 10 and later), Windows
// refuses the no-best-fit flag and the used-default flag: there an invalid character is
// an error instead, and every character has bytes of its own.
bool isUtf8(UINT codePage) { return codePage == CP_UTF8; }

bool fitsInt(size_t length) { return length <= static_cast<size_t>(INT_MAX); }

}  // namespace

unsigned AnsiCodePage::number() const { return GetACP(); }

size_t AnsiCodePage::toWide(const char* text, size_t length, char16_t* out, size_t capacity) const {
    if (!fitsInt(length) || !fitsInt(capacity) || capacity == 0) {
        return kNoConversion;
    }
    int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, static_cast<int>(length),
                                    reinterpret_cast<wchar_t*>(out), static_cast<int>(capacity));
    return units > 0 ? static_cast<size_t>(units) : kNoConversion;
}

size_t AnsiCodePage::fromWide(const char16_t* text, size_t length, char* out, size_t capacity,
                              bool* usedDefault) const {
    *usedDefault = false;
    if (!fitsInt(length) || !fitsInt(capacity)) {
        return kNoConversion;
    }
    UINT codePage = GetACP();
    DWORD flags = isUtf8(codePage) ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    BOOL* defaultedFlag = isUtf8(codePage) ? nullptr : &defaulted;
    const wchar_t* wide = reinterpret_cast<const wchar_t*>(text);
    // First the size alone, so that a text too long for out is counted, not cut.
    int bytes = WideCharToMultiByte(CP_ACP, flags, wide, static_cast<int>(length), nullptr, 0,
                                    nullptr, defaultedFlag);
    if (bytes <= 0) {
        return kNoConversion;
    }
    if (defaulted) {
        *usedDefault = true;
        return static_cast<size_t>(bytes);
    }
    if (static_cast<size_t>(bytes) > capacity) {
        return static_cast<size_t>(bytes);
    }
    int made = WideCharToMultiByte(CP_ACP, flags, wide, static_cast<int>(length), out,
                                   static_cast<int>(capacity), nullptr, defaultedFlag);
    if (made != bytes) {
        return kNoConversion;
    }
    *usedDefault = defaulted != FALSE;
    return static_cast<size_t>(made);
}
