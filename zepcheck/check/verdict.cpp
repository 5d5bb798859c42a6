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
    std::vector<std::string> location = headerValues(response, "Location");
    if (response.status / 100 == 3 && !location.empty()) {
        text += ", Location: \"" + printable(location.front(), kShownTextLimit) + "\"";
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
        const char* failed = party.refusal == kProxy.refusal
                                 ? "the proxy, or the server behind it, failed after the "
                                   "handshake: see the proxy's log first"
                                 : "the server failed after the handshake: see its own log";
        verdict.cause = response.status >= 500
                            ? failed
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
