// The verdicts of the steps that fail before the final answer, each with its likely cause and
// what to do about it.
#pragma once

#include <string>

#include "zepcheck/check/check_state.h"
#include "zepcheck/http/http_response.h"

// A verdict of any kind, accepted ones too: its exit status, its line and its likely cause.
Verdict verdictOf(int exitStatus, const std::string& summary, const std::string& cause);

// The run's deadline passed; what names what was awaited or running. mayBeTls: nothing came
// from a plain port, which a port that speaks TLS does too.
Verdict deadlineVerdict(const Check& check, const std::string& what, bool mayBeTls = false);

// The server sent nothing for the idle limit, or closed the connection without a byte (error
// says which); mayBeTls as above.
Verdict silenceVerdict(const Check& check, const std::string& error, bool mayBeTls);

// An answer without a length on a connection that the server kept open (error says so): it
// never ended, so its status is no verdict.
Verdict noLengthVerdict(const std::string& error);

// TLS bytes came where plain text was expected: the port speaks TLS.
Verdict tlsPortVerdict(const Check& check, const std::string& error);

// What the note on a slow first answer from a plain port adds: it may be a TLS port.
std::string tlsPortHint(const Check& check);

// A connection to the proxy could not be opened: error, as the transport said it, about the
// proxy.
std::string proxyConnectionCause(const std::string& error);

// The first answer redirects: no handshake was tried, and the script meets the same answer.
Verdict redirectedFirstAnswer(const HttpResponse& response);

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
