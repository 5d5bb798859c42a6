// Reading zepcheck's report in the tests.
#pragma once

#include <string>

// The text with each run of blanks made one, so that the padding between a step's action and
// its outcome does not matter.
inline std::string squeezed(const std::string& text) {
    std::string one;
    for (char c : text) {
        if (c != ' ' || one.empty() || one.back() != ' ') {
            one += c;
        }
    }
    return one;
}
