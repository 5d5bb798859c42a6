/*
 * Carries one command to the mail server and brings back one reply, turning each way this can fail
 * into a step line plus an outcome. exchange() first checks that nothing unexpected is waiting,
 * then sends, then hands over to readReply(), which also serves the greeting, where no command
 * precedes the reply. Failures of the line meet in lineFailed(). On success no step line is
 * written here: the caller reports the reply and judges it, with endWithOtherAnswer() for one that
 * does not fit.
 */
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
    // The check must come before the send: bytes already waiting would otherwise be read as the
    // answer to a command the server has not seen yet.
    switch (check.mail->lines.waiting(protocolOf(check).mayWait, &unasked)) {
        case Waiting::Unasked:
            reportStep(action, "not sent: an answer came first");
            endWithUnasked(check, action, unasked, "command");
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
    // A reply without lines gives an empty string, so statusLine() is never asked for a line that
    // is not there.
    return reply.lines.empty() ? "" : printable(protocolOf(check).statusLine(reply), kShownLine);
}

void lineFailed(Check& check, const std::string& action, LineFailure failed,
                const std::string& error, bool mayBeTls) {
    // Each case writes its step line before it ends the check. A deadline and a silence also
    // depend on mayBeTls, and the deadline passes error as the fact "what", where the others name
    // it "error".
    switch (failed) {
        case LineFailure::Deadline:
            reportStep(action, "no answer within --timeout");
            endWith(check, deadlineOutcome(check, mayBeTls), {{"what", error}});
            break;
        case LineFailure::Tls:
            reportStep(action, "TLS bytes, not a line");
            endWith(check, Outcome::TlsAnswerOnPlainPort, {{"error", error}});
            break;
        case LineFailure::Idle:
        case LineFailure::Closed:
            reportStep(action, "no answer");
            endWith(check, silenceOutcome(check, mayBeTls), {{"error", error}});
            break;
        case LineFailure::TooLong:
            reportStep(action, "a line too long");
            endWith(check, Outcome::NotAMailServersLine, {{"error", error}});
            break;
        case LineFailure::ReplyTooLong:
            reportStep(action, "an answer too long");
            endWith(check, Outcome::NotAMailServersLine, {{"error", error}});
            break;
        case LineFailure::NotSent:
            reportStep(action, "not sent");
            endWith(check, Outcome::ConnectionBroke, {{"error", error}});
            break;
        case LineFailure::None:
            reportStep(action, "no answer");
            endWith(check, Outcome::NoAnswer, {{"error", error}});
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
    // Cleared before the result is looked at, so the hint does not outlive this read on either
    // path.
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
    // The line itself goes to sendLine() alone; reports get action, so a caller can name a token
    // "<negotiate>" instead of printing it.
    if (!check.mail->lines.sendLine(line, &error)) {
        lineFailed(check, action, LineFailure::NotSent, error);
        return false;
    }
    return readReply(check, action, stage, reply);
}

std::string quoted(const Check& check, const MailReply& reply) {
    return "\"" + shown(check, reply) + "\"";
}

void endWithOtherAnswer(Check& check, const std::string& what, const MailReply& reply) {
    const MailProtocol& protocol = protocolOf(check);
    Facts facts = {{"what", what}, {"answer", quoted(check, reply)}};
    // Only a malformed reply adds the protocol's name and the expected form, and the same flag
    // picks the outcome below, so the two tests must stay in step.
    if (reply.malformed) {
        facts.push_back({"protocol", protocol.name});
        facts.push_back({"form", protocol.replyForm});
    }
    endWith(check, reply.malformed ? Outcome::MailMalformedAnswer : Outcome::MailOtherAnswer,
            facts);
}
