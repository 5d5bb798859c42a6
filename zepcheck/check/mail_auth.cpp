#include "zepcheck/check/mail_auth.h"

#include "zepcheck/check/causes.h"
#include "zepcheck/check/mail_commands.h"
#include "zepcheck/check/step_reports.h"
#include "zepcheck/mail/mail_protocol.h"
#include "zepcheck/text/report.h"
#include "zepcheck/text/text.h"

namespace {

// The verdict on what the server said to the authenticate message.
Verdict finalMailVerdict(const Check& check, const MailReply& reply, ReplyKind kind) {
    switch (kind) {
        case ReplyKind::Ok:
            return verdictOf(kExitAccepted, "accepted: \"" + shown(check, reply) + "\"", "");
        case ReplyKind::Refused:
            return verdictOf(kExitRefused, "refused: \"" + shown(check, reply) + "\"",
                             loggedOn(check.options)
                                 ? "the server refused the logged-on user's account or its cached "
                                   "password"
                                 : "the server refused the account or password");
        default:
            return otherAnswer(check, "the authenticate message", reply);
    }
}

// The continuation's line with its text shown as <name>: "+ <challenge>", "334 <challenge>".
std::string continuationShown(const MailReply& reply, const std::string& text,
                              const std::string& name) {
    const std::string& line = reply.lines.back();
    return printable(line.substr(0, line.find(text)), kShownLine) + "<" + name + ">";
}

// The verdict when the answer to the negotiate message holds no challenge.
Verdict noChallenge(const Check& check, const MailReply& answer, ReplyKind kind) {
    if (kind == ReplyKind::Continuation) {
        return verdictOf(kExitNoHandshake, "no challenge",
                         "the server answered the negotiate message with an empty continuation");
    }
    if (kind == ReplyKind::Refused) {
        return verdictOf(kExitRefused,
                         "the opening token was refused: \"" + shown(check, answer) + "\"",
                         "the server answered the negotiate message without a challenge");
    }
    return otherAnswer(check, "the negotiate message", answer);
}

}  // namespace

std::string mailChallengeFor(Check& check, const std::string& negotiate) {
    const MailProtocol& protocol = protocolOf(check);
    std::string authenticate = authenticateCommand(protocol, kNtlmMechanism);
    MailReply named;
    if (!exchange(check, authenticate, authenticate, MailStage::Exchange, &named)) {
        return "";
    }
    reportStep(authenticate, shown(check, named));
    ReplyKind kind = protocol.kindOf(named, MailStage::Exchange);
    if (kind == ReplyKind::Refused) {
        check.verdict = verdictOf(kExitRefused, "refused: \"" + shown(check, named) + "\"",
                                  "the server refused NTLM before any token was sent");
        return "";
    }
    if (kind != ReplyKind::Continuation) {
        check.verdict = otherAnswer(check, authenticate, named);
        return "";
    }
    // From here on the server waits for lines of the exchange. Its first continuation only
    // answers the mechanism's name: whatever it holds, it is not the challenge.
    check.mail->exchangeOpen = true;
    check.handshakeConnection = check.mail->lines.number();
    MailReply answer;
    if (!exchange(check, negotiate, "<negotiate>", MailStage::Exchange, &answer)) {
        return "";
    }
    kind = protocol.kindOf(answer, MailStage::Exchange);
    std::string challenge =
        kind == ReplyKind::Continuation ? trimmed(protocol.continuationText(answer)) : "";
    reportStep("<negotiate>", challenge.empty()
                                  ? shown(check, answer)
                                  : continuationShown(answer, challenge, "challenge"));
    if (!challenge.empty()) {
        reportChallenge(check, challenge);
        return challenge;
    }
    check.mail->exchangeOpen = kind == ReplyKind::Continuation;
    check.verdict = noChallenge(check, answer, kind);
    return "";
}

void mailSendAnswer(Check& check, const std::string& authenticate) {
    MailReply reply;
    if (!exchange(check, authenticate, "<authenticate>", MailStage::Exchange, &reply)) {
        return;
    }
    reportStep("<authenticate>", shown(check, reply));
    ReplyKind kind = protocolOf(check).kindOf(reply, MailStage::Exchange);
    check.mail->exchangeOpen = kind == ReplyKind::Continuation;
    check.verdict = finalMailVerdict(check, reply, kind);
}
