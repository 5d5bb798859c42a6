#include "zepcheck/check/mail_auth.h"

#include "zepcheck/check/causes.h"
#include "zepcheck/check/mail_commands.h"
#include "zepcheck/check/step_reports.h"
#include "zepcheck/mail/mail_protocol.h"
#include "zepcheck/text/report.h"
#include "zepcheck/text/text.h"

namespace {

// The continuation's line with its text shown as <name>: "+ <challenge>", "334 <challenge>".
std::string continuationShown(const MailReply& reply, const std::string& text,
                              const std::string& name) {
    const std::string& line = reply.lines.back();
    return printable(line.substr(0, line.find(text)), kShownLine) + "<" + name + ">";
}

// The answer to the negotiate message holds no challenge: an empty continuation or a refusal
// left the password unused; anything else is another answer.
void noChallenge(Check& check, const MailReply& answer, ReplyKind kind) {
    if (kind == ReplyKind::Continuation || kind == ReplyKind::Refused) {
        endWith(check, underSpnego(check) ? Outcome::NoChallengeSpnego : Outcome::NoChallenge,
                {{"answer", quoted(check, answer)}});
    } else {
        endWithOtherAnswer(check, "the negotiate message", answer);
    }
}

// The command that names the check's mechanism: "A2 AUTHENTICATE NTLM", "AUTH GSS-SPNEGO".
std::string authenticateCommand(const Check& check, const MailProtocol& protocol) {
    return std::string(protocol.authenticatePrefix) + " " + check.scheme;
}

// What the server said to the type 3, or to the empty line after it: success or refusal, or
// neither, with the check ended.
Answered finalAnswer(Check& check, const MailReply& reply, const std::string& what) {
    ReplyKind kind = protocolOf(check).kindOf(reply, MailStage::Exchange);
    check.mail->exchangeOpen = kind == ReplyKind::Continuation;
    switch (kind) {
        case ReplyKind::Ok:
            return {FinalAnswer::Success, quoted(check, reply)};
        case ReplyKind::Refused:
            return {FinalAnswer::Refusal, quoted(check, reply)};
        case ReplyKind::Continuation:
        case ReplyKind::Other:
            endWithOtherAnswer(check, what, reply);
            return {};
    }
    return {};
}

}  // namespace

std::string mailChallengeFor(Check& check, const std::string& negotiate) {
    const MailProtocol& protocol = protocolOf(check);
    std::string command = authenticateCommand(check, protocol);
    MailReply named;
    if (!exchange(check, command, command, MailStage::Exchange, &named)) {
        return "";
    }
    reportStep(command, shown(check, named));
    ReplyKind kind = protocol.kindOf(named, MailStage::Exchange);
    if (kind == ReplyKind::Refused) {
        endWith(check,
                underSpnego(check) ? Outcome::MechanismRefusedSpnego : Outcome::MechanismRefused,
                {{"answer", quoted(check, named)}, {"mechanism", check.scheme}});
        return "";
    }
    if (kind != ReplyKind::Continuation) {
        endWithOtherAnswer(check, command, named);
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
        return challenge;
    }
    check.mail->exchangeOpen = kind == ReplyKind::Continuation;
    noChallenge(check, answer, kind);
    return "";
}

Answered mailSendAnswer(Check& check, const std::string& authenticate) {
    MailReply reply;
    if (!exchange(check, authenticate, "<authenticate>", MailStage::Exchange, &reply)) {
        return {};
    }
    reportStep("<authenticate>", shown(check, reply));
    const MailProtocol& protocol = protocolOf(check);
    ReplyKind kind = protocol.kindOf(reply, MailStage::Exchange);
    // A mechanism such as GSS-SPNEGO under Cyrus SASL asks once more, with an empty
    // continuation, once the server has taken the type 3: an empty line answers it, and the
    // verdict is the next reply. A continuation with text in it is no such question.
    if (!check.mail->mechanism->emptyTurnAfterAnswer || kind != ReplyKind::Continuation ||
        !trimmed(protocol.continuationText(reply)).empty()) {
        return finalAnswer(check, reply, "the authenticate message");
    }
    MailReply last;
    if (!exchange(check, "", "<empty line>", MailStage::Exchange, &last)) {
        return {};
    }
    reportStep("<empty line>", shown(check, last));
    return finalAnswer(check, last, "the empty line after the authenticate message");
}
