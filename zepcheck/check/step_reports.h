// The step lines that the HTTP and the mail steps print alike.
#pragma once

#include <string>

#include "zepcheck/check/check_state.h"

// "connection 1 to [::1]:8080, local port 40000", as a step line's note gives it.
std::string connectionText(int number, const Endpoint& to, unsigned localPort);

// The party's challenge, read as an NTLM message: its step line (and its Base64 under
// --verbose), and what the causes need of it later (whether it is readable, whether it
// carries TARGET_INFO).
void reportChallenge(Check& check, const std::string& challenge);
