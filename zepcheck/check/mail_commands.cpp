#include "zepcheck/check/mail_commands.h"

#include <stdlib.h>

#include "zepcheck/check/causes.h"
#include "zepcheck/text/report.h"
#include "zepcheck/text/text.h"

namespace {

// Whether line may go out: nothing is waiting but what the protocol lets wait. False with the
// step line and the verdict set.
bool readyToSend(Check& check, const std::string& action) {
    std::string unasked;
    switch (check.mail->lines.waiting(protocolOf(check).mayWait, &unasked)) {
        case Waiting::Unasked:
            reportStep(action, "not sent: an answer came first");
            check.verdict = unaskedAnswer("the server", action, unasked, "command");
            return false;
        case Waiting::Closed:
            lineFailed(check, action, LineFailure::Closed,
                       "the server closed the connection before " + action + " was sent");
            return false;
        default:
            return true;
    }
}

}  // namespace

const MailProtocol& protocolOf(const Check& check) {
    const MailProtocol* protocol = mailProtocolFor(check.options.url.protocol);
    if (protocol == nullptr) {
        // Only a mail URL's run has mail steps (carrierFor): another is a fault of the program.
        abort();
    }
    return *protocol;
}

std::string shown(const Check& check, const MailReply& reply) {
    return reply.lines.empty() ? "" : printable(protocolOf(check).statusLine(reply), kShownLine);
}

void lineFailed(Check& check, const std::string& action, LineFailure failed,
                const std::string& error, bool mayBeTls) {
    switch (failed) {
        case LineFailure::Deadline:
            reportStep(action, "no answer within --timeout");
            check.verdict = deadlineVerdict(check, error, mayBeTls);
            break;
        case LineFailure::Tls:
            reportStep(action, "TLS bytes, not a line");
            check.verdict = tlsPortVerdict(check, error);
            break;
        case LineFailure::Idle:
        case LineFailure::Closed:
            reportStep(action, "no answer");
            check.verdict = silenceVerdict(check, error, mayBeTls);
            break;
        case LineFailure::TooLong:
            reportStep(action, "a line too long");
            check.verdict = verdictOf(kExitNoHandshake, "the answer is not a mail server's", error);
            break;
        case LineFailure::ReplyTooLong:
            reportStep(action, "an answer too long");
            check.verdict = verdictOf(kExitNoHandshake, "the answer is not a mail server's", error);
            break;
        case LineFailure::NotSent:
            reportStep(action, "not sent");
            check.verdict = verdictOf(kExitNoHandshake, "the connection broke", error);
            break;
        default:
            reportStep(action, "no answer");
            check.verdict = verdictOf(kExitNoHandshake, "no answer", error);
            break;
    }
}

bool readReply(Check& check, const std::string& action, MailStage stage, MailReply* reply) {
    // A port that speaks TLS sends no greeting: the note on a slow one says so.
    bool mayBeTls = stage == MailStage::Greeting && !check.options.url.secure;
    check.mail->lines.hintWhenSlow(mayBeTls ? tlsPortHint(check) : "");
    std::string error;
    LineFailure failed =
        readMailReply(protocolOf(check), check.mail->lines, stage, action, reply, &error);
    check.mail->lines.hintWhenSlow("");
    if (failed != LineFailure::None) {
        lineFailed(check, action, failed, error, mayBeTls);
        return false;
    }
    return true;
}

bool exchange(Check& check, const std::string& line, const std::string& action, MailStage stage,
              MailReply* reply) {
    if (!readyToSend(check, action)) {
        return false;
    }
    std::string error;
    if (!check.mail->lines.sendLine(line, &error)) {
        lineFailed(check, action, LineFailure::NotSent, error);
        return false;
    }
    return readReply(check, action, stage, reply);
}

Verdict otherAnswer(const Check& check, const std::string& what, const MailReply& reply) {
    std::string summary = "the server answered " + what + " with \"" + shown(check, reply) + "\"";
    if (reply.malformed) {
        const MailProtocol& protocol = protocolOf(check);
        return verdictOf(kExitOtherStatus, summary,
                         "that line is not " + std::string(protocol.name) + ": " +
                             protocol.replyForm + "; the server, or something between, breaks it");
    }
    return verdictOf(kExitOtherStatus, summary,
                     "the server does not take this step as its protocol has it, or it ended the "
                     "session: see its own log");
}
