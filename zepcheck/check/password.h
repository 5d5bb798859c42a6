// The password of --user: never an argument, read once from standard input and wiped after use.
#pragma once

#include <stddef.h>

#include <string>

// The password as the module takes it: bytes of the machine's ANSI code page, NUL-terminated.
struct Password {
    // A fixed block, never a growing string: a reallocation would leave copies behind that
    // nothing wipes.
    char text[1024];
    size_t length;
};

// The same password on its way there, as UTF-16: what the console gives, and what a line of
// standard input becomes before the code page. A fixed block for the same reason.
struct WidePassword {
    char16_t text[1024];
    size_t length;
};

// Overwrites the whole block.
void wipePassword(Password* password);
void wipePassword(WidePassword* password);
