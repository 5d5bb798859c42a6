#include "zepcheck/text/text.h"

#include <ctype.h>

namespace {

char lower(char c) { return static_cast<char>(tolower(static_cast<unsigned char>(c))); }

}  // namespace

std::string trimmed(const std::string& text) {
    const char kSpace[] = " \t\r\n";
    size_t first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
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

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool containsIgnoringCase(const std::string& text, const std::string& word) {
    for (size_t start = 0; start + word.size() <= text.size(); ++start) {
        if (equalsIgnoringCase(text.substr(start, word.size()), word)) {
            return true;
        }
    }
    return false;
}

std::string printable(const std::string& text, size_t limit) {
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        std::string piece(1, c);
        if (byte < 0x20 || byte >= 0x7f) {
            piece = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
        } else if (c == '\\' || c == '"') {
            piece = {'\\', c};
        }
        if (shown.size() + piece.size() > limit) {
            return shown + "... (" + std::to_string(text.size()) + " bytes in all)";
        }
        shown += piece;
    }
    return shown;
}

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return hexDigitValue(c) >= 0; }

int hexDigitValue(char c) {
    if (isDecimalDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

std::string inQuotes(const std::string& text, size_t limit) {
    return "\"" + printable(text, limit) + "\"";
}
