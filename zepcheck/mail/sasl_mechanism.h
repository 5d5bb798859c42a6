// The SASL mechanisms that carry the module's NTLM tokens on a mail protocol's AUTH exchange:
// the same raw tokens under either name, the one difference being the turn that a server may
// add after the answer. Adding a mechanism is one record here and its place in kSaslMechanisms.
#pragma once

#include <string>
#include <vector>

struct SaslMechanism {
    // Its name as a server offers it and as the command that starts the exchange names it.
    const char* name;
    // Whether the server asks once more after the type 3, with an empty continuation that an
    // empty line answers, before it says yes or no (GSS-SPNEGO under Cyrus SASL); without it
    // the answer to the type 3 is the server's yes or no.
    bool emptyTurnAfterAnswer;
};

extern const SaslMechanism kNtlmMechanism;
extern const SaslMechanism kGssSpnegoMechanism;

// Every mechanism zepcheck can use, in the order it prefers them, ended by null: NTLM, then
// GSS-SPNEGO.
extern const SaslMechanism* const kSaslMechanisms[];

// The first of mechanisms (null-ended, in the order of preference) that offered names, as a
// server gives the names (in any case); null when it offers none of them.
const SaslMechanism* mechanismToUse(const SaslMechanism* const* mechanisms,
                                    const std::vector<std::string>& offered);
