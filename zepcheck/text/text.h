// Small text helpers for headers and report lines.
#pragma once

#include <stddef.h>

#include <string>

// Without the blanks and line ends (space, tab, CR, LF) at either end: a header value without
// its optional whitespace, a body excerpt without the line break that ends it.
std::string trimmed(const std::string& text);
bool equalsIgnoringCase(const std::string& a, const std::string& b);
bool containsIgnoringCase(const std::string& text, const std::string& word);
bool startsWithIgnoringCase(const std::string& text, const std::string& prefix);

// ASCII digits, whatever the locale: what a protocol's grammar means by DIGIT and HEXDIG.
bool isDecimalDigit(char c);
bool isHexDigit(char c);
// 0 to 15 for a hex digit of either case; -1 for any other character.
int hexDigitValue(char c);

// How much of a peer's text a report line shows when the caller has no reason to choose.
const size_t kShownTextLimit = 200;

// The one filter for every text that came from outside: the whole text, as printable ASCII on
// one line. A control byte (CR, LF, TAB, ESC, DEL ...) or a byte above 0x7e is shown as \xNN
// in lowercase hex, '\' as \\ and '"' as \", so that a server cannot draw on the terminal or
// close a quoted text. When the shown form would run past limit characters it is cut before
// that, never inside an escape, and ends with "... (N bytes in all)". The result never holds
// a byte below 0x20 or above 0x7e.
std::string printable(const std::string& text, size_t limit);

// printable(text, limit) in double quotes, as report lines quote what a peer or a user wrote.
std::string inQuotes(const std::string& text, size_t limit = kShownTextLimit);
