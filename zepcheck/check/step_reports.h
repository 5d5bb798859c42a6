// The step lines that the HTTP and the mail steps print alike.
#pragma once

#include <string>

#include "zepcheck/check/check_state.h"
#include "zepcheck/ntlm/ntlm_message.h"

// "connection 1 to [::1]:8080, local port 40000", as a step line's note gives it.
std::string connectionText(int number, const Endpoint& to, unsigned localPort);

// The party's challenge, read as an NTLM message: its step line (and its Base64 under
// --verbose); returns what was read, for the verdicts that depend on it.
NtlmMessage reportChallenge(const Check& check, const std::string& challenge);
