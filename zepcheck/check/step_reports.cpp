#include "zepcheck/check/step_reports.h"

#include "zepcheck/ntlm/ntlm_message.h"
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

NtlmMessage reportChallenge(const Check& check, const std::string& challenge) {
    NtlmMessage message = inspectToken(challenge);
    reportStep(std::string(check.party.who) + "'s challenge", describeMessage(message));
    if (check.options.verbose) {
        reportBytes("challenge", printable(challenge, kShownBase64));
    }
    return message;
}
