// What the zepcheck fuzz targets require of a text: libFuzzer keeps the input that fails.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

inline void require(bool holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "fuzz: %s\n", what);
        abort();
    }
}

// Every byte from 0x20 to 0x7e: one line that draws nothing on a terminal.
inline bool isPrintableLine(const std::string& text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return true;
}
