#include "zepcheck/text/report.h"

#include <stdio.h>

namespace {

std::string* capturedOut = nullptr;
std::string* capturedErr = nullptr;

void write(FILE* stream, std::string* captured, const std::string& line) {
    if (captured != nullptr) {
        *captured += line + "\n";
        return;
    }
    fprintf(stream, "%s\n", line.c_str());
    fflush(stream);
}

std::string padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

void reportLine(const std::string& text) { write(stdout, capturedOut, text); }

void reportStep(const std::string& action, const std::string& outcome) {
    reportLine("  " + padded(action, 50) + " -> " + outcome);
}

void reportBytes(const std::string& label, const std::string& base64Text) {
    reportLine("      " + label + ": " + base64Text);
}

void reportWarning(const std::string& text) {
    write(stderr, capturedErr, "zepcheck: warning: " + text);
}

void reportNote(const std::string& text) { write(stderr, capturedErr, "zepcheck: note: " + text); }

void captureReport(std::string* out, std::string* err) {
    capturedOut = out;
    capturedErr = err;
}
