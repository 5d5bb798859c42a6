// zepcheck's output: one line per step on standard output, flushed at once so that a run that
// hangs or dies still shows how far it got.
#pragma once

#include <string>

void reportLine(const std::string& text);

// "  ACTION -> OUTCOME", the action padded so that the outcomes line up.
void reportStep(const std::string& action, const std::string& outcome);

// A token's or challenge's Base64 text under its step; only --verbose asks for it.
void reportBytes(const std::string& label, const std::string& base64Text);
