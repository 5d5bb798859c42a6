// What zepcheck says about the password line it read, before the check: the password itself is
// never shown, only whether it looks like a typing or quoting slip.
#pragma once

#include <stddef.h>

#include <string>

// The warning for the password text[0, length), without its line end: for an empty password,
// or one that begins or ends with a blank (space or tab), which cmd.exe's "echo pass |" adds
// unseen. Empty when there is nothing to say. It never holds a character of the password.
std::string passwordWarning(const char* text, size_t length);
