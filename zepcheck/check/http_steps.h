// The requests of the check and what their answers mean: the first request, the opening
// token and the answer, each on the check's one connection.
#pragma once

#include <string>

#include "zepcheck/check/check_state.h"

// The first request: does it ask for authentication, and does it offer NTLM? False with the
// verdict set when the check ends here.
bool offersNtlm(Check& check);

// Sends the opening token; returns the challenge, or the empty text with the verdict set.
std::string challengeFor(Check& check, const std::string& negotiate);

// Sends the answer to the challenge and sets the verdict on the server's final answer.
void sendAnswer(Check& check, const std::string& authenticate);

// After the proxy's 2xx to CONNECT: TLS with the server inside the tunnel, on the same
// connection. False with the verdict set.
bool startTunnelTls(Check& check);
