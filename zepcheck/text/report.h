// zepcheck's output, one stream for each thing: the report (the header, one line per step, the
// verdict and its likely cause) on standard output, flushed at once so that a run that hangs
// or dies still shows how far it got; every warning and note on standard error, one line
// each, so that a script reading the report never takes a warning for a step, and the step
// lines do not depend on timing. Every text that came from a server is passed through
// printable() before it gets here.
#pragma once

#include <string>

void reportLine(const std::string& text);

// "  ACTION -> OUTCOME", the action padded so that the outcomes line up.
void reportStep(const std::string& action, const std::string& outcome);

// A token's or challenge's Base64 text under its step; only --verbose asks for it.
void reportBytes(const std::string& label, const std::string& base64Text);

// "zepcheck: warning: ..." on standard error: something that makes the run less safe or less
// telling than it looks.
void reportWarning(const std::string& text);

// "zepcheck: note: ..." on standard error: what zepcheck waits for, or what it left unused.
void reportNote(const std::string& text);

// Sends what would go to standard output and standard error to these texts instead (null:
// back to the streams), for the tests.
void captureReport(std::string* out, std::string* err);
