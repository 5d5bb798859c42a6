#include "zepcheck/check/handshake.h"

#include "zepcheck/check/carrier.h"
#include "zepcheck/check/causes.h"
#include "zepcheck/check/handshake_commands.h"
#include "zepcheck/check/step_reports.h"

namespace {

// A call into the module cannot be interrupted: the deadline is looked at before and after.
bool withinDeadline(Check& check, const std::string& what) {
    if (!check.deadline.passed()) {
        return true;
    }
    endWith(check, deadlineOutcome(check, false), {{"what", what}});
    return false;
}

// What the party said to the answer, in the table's words: only its success is Accepted.
void judgeAnswer(Check& check, const Answered& answered, const NtlmMessage& challenge) {
    Facts facts = {{"answer", answered.answer},
                   {"connection", std::to_string(check.handshakeConnection)}};
    if (answered.kind == FinalAnswer::Success) {
        endWith(check, Outcome::Accepted, facts);
    } else if (answered.kind == FinalAnswer::Refusal) {
        Outcome outcome =
            refusalOutcome(check.party, check.options, overTls(check), challenge, &facts);
        endWith(check, outcome, facts);
    }
}

void handshake(Check& check, const Carrier& carrier, Password* password, bool keepPassword) {
    if (!withinDeadline(check, "the deadline passed before the opening token was made")) {
        return;
    }
    Token negotiate = openHandshake(check.host, check.options, password, keepPassword);
    if (!withinDeadline(check, "the module made the opening token after the deadline")) {
        return;
    }
    if (negotiate.text.empty()) {
        endWith(check, noOpeningTokenOutcome(check));
        return;
    }
    std::string challenge = carrier.challengeFor(check, negotiate.text);
    if (challenge.empty()) {
        return;
    }
    // The challenge is read once, here: its step line, and what the verdicts need of it.
    NtlmMessage message = reportChallenge(check, challenge);
    Facts wrapped;
    if (spnegoChallenge(check, message, &wrapped)) {
        // Nothing goes to the module or to the party for it: zepauth makes NTLM alone.
        endWith(check, Outcome::SpnegoChallenge, wrapped);
        return;
    }
    if (!withinDeadline(check, "the deadline passed before the challenge was answered")) {
        return;
    }
    Token authenticate = answerChallenge(check.host, check.options, challenge);
    if (!withinDeadline(check, "the module answered the challenge after the deadline")) {
        return;
    }
    if (authenticate.text.empty()) {
        Facts facts;
        Outcome outcome = noAnswerOutcome(check, message, &facts);
        endWith(check, outcome, facts);
        return;
    }
    judgeAnswer(check, carrier.sendAnswer(check, authenticate.text), message);
}

}  // namespace

// One party's whole handshake, when it asks for one: a whole command sequence of its own.
void authenticate(Check& check, Password* password, bool keepPassword) {
    const Carrier& carrier = carrierFor(check.options.url.protocol);
    if (carrier.offersNtlm(check)) {
        handshake(check, carrier, password, keepPassword);
        endHandshake(check.host, check.options);
    }
    carrier.endSession(check);
}
