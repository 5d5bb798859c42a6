// The requests of the check and what their answers mean: the first request, the opening
// token and the answer, each on the check's one connection.
#pragma once

#include <string>

#include "zepcheck/check/check_state.h"
#include "zepcheck/http/http_response.h"

// The first request: does it ask for authentication, and does it offer NTLM? False when the
// check ends here (the verdict set), or when a proxy's CONNECT was let through at once.
bool offersNtlm(Check& check);

// Sends the opening token; returns the challenge, or the empty text with the verdict set.
std::string challengeFor(Check& check, const std::string& negotiate);

// Sends the answer to the challenge and says what the party made of it.
Answered sendAnswer(Check& check, const std::string& authenticate);

// What an answer to the type 3 means for party: success or refusal, with the answer as the
// verdict shows it; or neither (Ended), with the row that it reaches in other.
Answered finalAnswerOf(const HttpResponse& response, const Party& party, Outcome* other);

// "GET /path", "GET http://host/path" to a proxy, "CONNECT host:port" for a tunnel.
std::string requestLine(const Check& check);

// The step line and the verdict when the connection for action could not be opened: no TCP
// connection (to the proxy, when there is one), no TLS, or a refused certificate.
void requestNotSent(Check& check, const std::string& action, const std::string& error);
