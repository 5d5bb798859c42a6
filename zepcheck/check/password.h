// The password of --user: never an argument, read once from standard input and wiped after use.
#pragma once

#include <stddef.h>

#include <string>

struct Password {
    // A fixed block, never a growing string: a reallocation would leave copies behind that
    // nothing wipes.
    char text[1024];
    size_t length;
};

// Overwrites the whole block.
void wipePassword(Password* password);
