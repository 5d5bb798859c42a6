#include "zepcheck/check/carrier.h"

#include "zepcheck/check/http_steps.h"
#include "zepcheck/check/mail_auth.h"
#include "zepcheck/check/mail_session.h"

namespace {

// An HTTP connection needs no goodbye.
void leaveOpen(Check&) {}

const Carrier kHttpCarrier = {offersNtlm, challengeFor, sendAnswer, leaveOpen};
const Carrier kMailCarrier = {mailOffersNtlm, mailChallengeFor, mailSendAnswer, mailEndSession};

}  // namespace

const Carrier& carrierFor(AppProtocol protocol) {
    return protocol == AppProtocol::Http ? kHttpCarrier : kMailCarrier;
}
