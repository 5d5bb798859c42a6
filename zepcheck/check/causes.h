// The verdicts of the steps that fail before the final answer, each with its likely cause and
// what to do about it.
#pragma once

#include <string>

#include "zepcheck/check/check_state.h"
#include "zepcheck/http/http_response.h"

Verdict failure(int exitStatus, const std::string& summary, const std::string& cause);

// The run's deadline passed; what names what was awaited or running.
Verdict deadlineVerdict(const Check& check, const std::string& what);

// Before action went out, who had sent unasked (as shown): no answer on this connection can
// be trusted. question names what should get one answer each: "request", "command".
Verdict unaskedAnswer(const std::string& who, const std::string& action, const std::string& unasked,
                      const std::string& question);

// The first answer neither accepts nor asks this party for authentication.
Verdict unexpectedFirstAnswer(const Check& check, const HttpResponse& response);

// The first answer asks for authentication without offering NTLM.
Verdict noNtlmOffered(const Check& check, const HttpResponse& response);

// The module delivered no token: for the opening step or for the answer to the challenge.
Verdict noToken(const Check& check, bool opening);

// The name of a header that only a proxy adds, when the answer carries one; empty otherwise.
std::string proxyHeader(const HttpResponse& response);
