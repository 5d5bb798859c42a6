// Reading the password of --user, which is never an argument.
#pragma once

#include <string>

#include "zepcheck/check/password.h"

// At a console: asks with prompt (on standard error) and reads without echo. Otherwise: reads
// one line from standard input, without its line end. False with a one-line reason.
bool readPassword(const std::string& prompt, Password* password, std::string* error);
