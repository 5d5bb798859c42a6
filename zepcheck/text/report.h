// zepcheck's output: one line per step on standard output, flushed at once so that a run that
// hangs or dies still shows how far it got; notes on what it waits for go to standard error,
// so that the step lines do not depend on timing. Every text that came from a server is
// passed through printable() before it gets here.
#pragma once

#include <string>

void reportLine(const std::string& text);

// "  ACTION -> OUTCOME", the action padded so that the outcomes line up.
void reportStep(const std::string& action, const std::string& outcome);

// A token's or challenge's Base64 text under its step; only --verbose asks for it.
void reportBytes(const std::string& label, const std::string& base64Text);

// "zepcheck: ..." on standard error.
void reportNote(const std::string& text);

// Sends what would go to standard output and standard error to these texts instead (null:
// back to the streams), for the tests.
void captureReport(std::string* out, std::string* err);
