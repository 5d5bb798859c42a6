#include "zepcheck/cli/password_warning.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string passwordWarning(const char* text, size_t length) {
    const std::string source = "the password read from standard input ";
    if (length == 0) {
        return source + "is empty; the check goes on with an empty password";
    }
    bool begins = isBlank(text[0]);
    bool ends = isBlank(text[length - 1]);
    const std::string cmdHint = "; with cmd.exe write \"echo pass| zepcheck ...\"";
    if (begins && ends) {
        return source + "begins and ends with a blank, kept as part of it" + cmdHint;
    }
    if (ends) {
        return source + "ends in a blank, kept as part of it" + cmdHint;
    }
    if (begins) {
        return source + "begins with a blank, kept as part of it";
    }
    return "";
}
