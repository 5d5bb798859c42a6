#include "zepcheck/text.h"

#include <ctype.h>

namespace {

// tolower() is undefined for most negative values, and a plain char may be negative, hence the
// cast.
char lower(char c) { return static_cast<char>(tolower(static_cast<unsigned char>(c))); }

}  // namespace

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool containsIgnoringCase(const std::string& text, const std::string& word) {
    // An empty word is found at once, even in an empty text; a word longer than text never enters
    // the loop.
    for (size_t start = 0; start + word.size() <= text.size(); ++start) {
        if (equalsIgnoringCase(text.substr(start, word.size()), word)) {
            return true;
        }
    }
    return false;
}

std::string printable(const std::string& text, size_t limit) {
    std::string shown;
    for (char c : text.substr(0, text.find_first_of("\r\n"))) {
        if (shown.size() == limit) {
            return shown + "...";
        }
        shown += c >= 0x20 && c < 0x7f ? c : '?';
    }
    return shown;
}
