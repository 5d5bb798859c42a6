// Small text helpers for headers and report lines.
#pragma once

#include <string>

std::string trimmed(const std::string& text);
bool equalsIgnoringCase(const std::string& a, const std::string& b);
bool containsIgnoringCase(const std::string& text, const std::string& word);

// At most limit characters of the first line of text, other bytes than printable ASCII shown
// as '?', so that whatever a peer sends stays on one report line.
std::string printable(const std::string& text, size_t limit);
