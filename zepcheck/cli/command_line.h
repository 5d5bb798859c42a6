// The command line of zepcheck, read into the run's Options.
#pragma once

#include <string>
#include <vector>

#include "zepcheck/check/options.h"

// The options and the URL forms, as --help begins.
extern const char usageText[];

// All that --help prints: usageText and what each exit status means, from the table of
// outcomes.
std::string helpText();

// Reads argv[1..argc-1]. False with a one-line reason when the line cannot be used; the
// reason shows what was typed through printable().
bool parseOptions(int argc, const char* const* argv, Options* options, std::string* error);

// Every option that parseOptions knows, "--user" and so on.
std::vector<std::string> optionNames();
