#include "zepcheck/report.h"

#include <stdio.h>

void reportLine(const std::string& text) {
    printf("%s\n", text.c_str());
    fflush(stdout);
}

void reportStep(const std::string& action, const std::string& outcome) {
    printf("  %-50s -> %s\n", action.c_str(), outcome.c_str());
    fflush(stdout);
}

void reportBytes(const std::string& label, const std::string& base64Text) {
    printf("      %s: %s\n", label.c_str(), base64Text.c_str());
    fflush(stdout);
}
