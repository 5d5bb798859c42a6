#include "zepcheck/check/verdict.h"

#include "zepcheck/text/report.h"
#include "zepcheck/text/text.h"

namespace {

const size_t kShownBody = 80;

}  // namespace

std::string statusText(const HttpResponse& response) {
    std::string text = std::to_string(response.status);
    if (!response.reason.empty()) {
        text += " " + printable(response.reason, kShownBody);
    }
    std::string body = printable(trimmed(response.bodyStart), kShownBody);
    if (!body.empty()) {
        text += " \"" + body + "\"";
    }
    return text;
}

Verdict finalVerdict(const HttpResponse& response, const Party& party, bool loggedOn) {
    Verdict verdict;
    if (response.status >= 200 && response.status < 400) {
        verdict.exitStatus = kExitAccepted;
        verdict.summary = "accepted: " + statusText(response);
    } else if (response.status == party.refusal) {
        verdict.exitStatus = kExitRefused;
        verdict.summary = "refused: " + std::to_string(party.refusal) + " after the answer";
        verdict.cause = std::string(party.who) +
                        (loggedOn ? " refused the logged-on user's account or its cached password"
                                  : " refused the account or password");
    } else {
        verdict.exitStatus = kExitOtherStatus;
        verdict.summary = "the final answer is " + statusText(response);
        verdict.cause = response.status >= 500
                            ? "the server failed after the handshake: see its own log"
                            : "the server answered the handshake with a status that is neither "
                              "acceptance nor refusal";
    }
    return verdict;
}

void printVerdict(const Verdict& verdict) {
    reportLine("verdict: " + verdict.summary);
    if (!verdict.cause.empty()) {
        reportLine("likely cause: " + verdict.cause);
    }
}
