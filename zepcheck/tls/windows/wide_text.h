// Text that Windows hands over as UTF-16, as the rest of zepcheck keeps it: UTF-8, which
// printable() escapes byte by byte before anything is shown.
#pragma once

#include <wchar.h>

#include <string>

// Empty for a null or empty text.
std::string utf8Of(const wchar_t* text);
