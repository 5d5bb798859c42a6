// Which row of the table of outcomes a step that cannot go on reaches, and the facts that its
// words need: the decisions, each apart from its words (which are all in outcomes.cpp).
#pragma once

#include <string>

#include "zepcheck/check/check_state.h"
#include "zepcheck/http/http_response.h"
#include "zepcheck/ntlm/ntlm_message.h"

// The run's deadline passed while waiting for the party. mayBeTls: nothing came from a plain
// port, which a port that speaks TLS does too.
Outcome deadlineOutcome(const Check& check, bool mayBeTls);

// The party sent nothing for the idle limit, or closed the connection without a byte.
Outcome silenceOutcome(const Check& check, bool mayBeTls);

// The note on a slow first answer from a plain port: it may be a TLS port.
std::string tlsPortHint(const Check& check);

// A connection to the proxy could not be opened: error, as the transport said it, about the
// proxy ("cannot connect to the proxy H:P: ...").
std::string proxyConnectionError(const std::string& error);

// Before action went out, who had sent unasked (as shown): no answer on this connection can
// be trusted. question names what should get one answer each: "request", "command".
void endWithUnasked(Check& check, const std::string& action, const std::string& unasked,
                    const std::string& question);

// The first answer neither accepts nor asks this party for authentication.
Outcome unexpectedFirstAnswer(const Check& check, const HttpResponse& response, Facts* facts);

// The first answer asks for authentication without offering NTLM.
Outcome noNtlmOffered(const Check& check, const HttpResponse& response, Facts* facts);

// The module delivered no opening token.
Outcome noOpeningTokenOutcome(const Check& check);

// Under Negotiate or GSS-SPNEGO, whether the challenge is DER, not NTLM: a SPNEGO or
// Kerberos token that zepauth cannot answer. True with the facts that its row names.
bool spnegoChallenge(const Check& check, const NtlmMessage& challenge, Facts* facts);

// The module delivered no answer to challenge.
Outcome noAnswerOutcome(const Check& check, const NtlmMessage& challenge, Facts* facts);

// party refused the answer to challenge: which refusal it is, by what options sent and what
// the challenge names (a domain that does not fit is named, with the one to give). tls: the
// answer went over TLS, where the server may want channel binding.
Outcome refusalOutcome(const Party& party, const Options& options, bool tls,
                       const NtlmMessage& challenge, Facts* facts);

// The name of a header that only a proxy adds, when the answer carries one; empty otherwise.
std::string proxyHeader(const HttpResponse& response);
