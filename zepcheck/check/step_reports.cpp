#include "zepcheck/check/step_reports.h"

#include "zepcheck/check/ntlm_message.h"
#include "zepcheck/text/report.h"
#include "zepcheck/text/text.h"

namespace {

// A challenge's Base64 is a few hundred characters; --verbose shows it whole up to this.
const size_t kShownBase64 = 4096;

}  // namespace

std::string connectionText(int number, const Endpoint& to, unsigned localPort) {
    return "connection " + std::to_string(number) + " to " + authorityForm(to) + ", local port " +
           std::to_string(localPort);
}

void reportChallenge(Check& check, const std::string& challenge) {
    NtlmMessage message = inspectToken(challenge);
    check.challengeProblem = message.readable ? "" : describeMessage(message);
    check.challengeWithoutTargetInfo = message.readable && (message.flags & kTargetInfoFlag) == 0;
    reportStep(std::string(check.party.who) + "'s challenge", describeMessage(message));
    if (check.options.verbose) {
        reportBytes("challenge", printable(challenge, kShownBase64));
    }
}
