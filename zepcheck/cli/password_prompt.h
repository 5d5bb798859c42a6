// Reading the password of --user, which is never an argument.
#pragma once

#include <string>

#include "zepcheck/check/options.h"
#include "zepcheck/check/password.h"
#include "zepcheck/cli/code_page.h"

// At a console: asks with prompt (on standard error) and reads the characters typed, without
// echo. Otherwise: reads one line from standard input, without its line end, in encoding.
// Either way *password is then the password in codePage (identity_text.h), or false with a
// one-line reason, *password wiped.
bool readPassword(const std::string& prompt, PasswordEncoding encoding, const CodePage& codePage,
                  Password* password, std::string* error);
