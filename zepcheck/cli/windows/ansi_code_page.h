// The machine's ANSI code page (CP_ACP) through MultiByteToWideChar and WideCharToMultiByte.
#pragma once

#include "zepcheck/cli/code_page.h"

class AnsiCodePage : public CodePage {
  public:
    unsigned number() const override;
    size_t toWide(const char* text, size_t length, char16_t* out, size_t capacity) const override;
    size_t fromWide(const char16_t* text, size_t length, char* out, size_t capacity,
                    bool* usedDefault) const override;
};
