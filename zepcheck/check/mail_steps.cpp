#include "zepcheck/check/mail_steps.h"

#include "zepcheck/check/causes.h"
#include "zepcheck/check/ntlm_message.h"
#include "zepcheck/check/step_reports.h"
#include "zepcheck/check/tls_report.h"
#include "zepcheck/mail/mail_protocol.h"
#include "zepcheck/net/url.h"
#include "zepcheck/text/report.h"
#include "zepcheck/text/text.h"

namespace {

const size_t kShownLine = 200;
const size_t kShownMechanisms = 200;

const MailProtocol& protocolOf(const Check& check) {
    switch (check.options.url.protocol) {
        case AppProtocol::Imap:
            return kImap;
        case AppProtocol::Pop3:
            return kPop3;
        default:
            return kSmtp;
    }
}

// The reply's status line, as a report line may show it.
std::string shown(const Check& check, const MailReply& reply) {
    return reply.lines.empty() ? "" : printable(protocolOf(check).statusLine(reply), kShownLine);
}

std::string mechanismList(const Capabilities& offered) {
    std::string list;
    for (const std::string& mechanism : offered.mechanisms) {
        list += (list.empty() ? "" : " ") + mechanism;
    }
    return list.empty() ? "none" : printable(list, kShownMechanisms);
}

bool offersNtlmMechanism(const Capabilities& offered) {
    for (const std::string& mechanism : offered.mechanisms) {
        if (equalsIgnoringCase(mechanism, "NTLM")) {
            return true;
        }
    }
    return false;
}

// The step line and the verdict of a line that could not be sent or of an answer that did
// not come whole. mayBeTls: what was awaited is the first line from a plain port, to which a
// port that speaks TLS says nothing.
void lineFailed(Check& check, const std::string& action, LineFailure failed,
                const std::string& error, bool mayBeTls = false) {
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

// Reads the reply to action; false with the step line and the verdict set.
bool readReply(Check& check, const std::string& action, MailStage stage, MailReply* reply) {
    // A port that speaks TLS sends no greeting: the note on a slow one says so.
    bool mayBeTls = stage == MailStage::Greeting && !check.options.url.secure;
    check.mail->lines.hintWhenSlow(mayBeTls ? tlsPortHint(check) : "");
    std::string error;
    LineFailure failed =
        protocolOf(check).readReply(check.mail->lines, stage, action, reply, &error);
    check.mail->lines.hintWhenSlow("");
    if (failed != LineFailure::None) {
        lineFailed(check, action, failed, error, mayBeTls);
        return false;
    }
    return true;
}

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

// Sends line (action is how the step line names it) and reads the reply; a reply counts only
// when nothing that could be taken for it was waiting as the line went out.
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

// An answer that is neither what was asked for nor a refusal: exit 3, printed.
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

// The step lines and the verdict of a connection or TLS setup that did not go through; the
// session ends without a goodbye, since neither side knows where the other one stands.
void endWithoutGoodbye(Check& check, TlsFailure failed, const std::string& action,
                       const std::string& error) {
    reportConnectionFailure(check, failed, action, error);
    check.mail->lines.close();
}

const char* startTlsName(const MailProtocol& protocol) {
    return protocol.name == std::string("POP3") ? "STLS" : "STARTTLS";
}

// The tokens of a session without TLS go as they are: said once NTLM is offered, before the
// first token goes. An answer sent ahead of its command is refused, but whoever is on the way
// can still wait for the answer to the challenge and say "accepted" in the server's name.
void warnOfPlainText(const MailProtocol& protocol) {
    reportWarning("the server offers no " + std::string(startTlsName(protocol)) +
                  ": the tokens travel in the clear, and anyone on the way can answer them in "
                  "its name");
}

// Connects; over TLS from the first byte for imaps, pop3s and smtps.
bool connected(Check& check, const std::string& action) {
    std::string error;
    if (check.mail->lines.open(check.options.url.server, &error)) {
        if (check.options.url.secure) {
            reportTls(check);
        }
        return true;
    }
    endWithoutGoodbye(check,
                      check.options.url.secure ? check.tls->failure() : TlsFailure::Transport,
                      action, error);
    return false;
}

bool greeted(Check& check, const MailProtocol& protocol) {
    std::string action = "connect, " + std::string(protocol.name) + " greeting";
    if (!connected(check, action)) {
        return false;
    }
    MailReply greeting;
    if (!readReply(check, action, MailStage::Greeting, &greeting)) {
        return false;
    }
    reportStep(action, shown(check, greeting) + " (" +
                           connectionText(check.mail->lines.number(), check.options.url.server,
                                          check.mail->lines.localPort()) +
                           ")");
    if (protocol.kindOf(greeting, MailStage::Greeting) != ReplyKind::Ok) {
        // A server that turns the client away (* BYE, 554) closes the session itself.
        check.verdict = otherAnswer(check, "the connection", greeting);
        check.mail->lines.close();
        return false;
    }
    if (check.options.url.path != "/") {
        reportNote("the mailbox " + printable(check.options.url.path, kShownLine) +
                   " of the URL is ignored: zepcheck checks the authentication only");
    }
    return true;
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

// The end of the session: its step line, never a change of the verdict. Nothing goes out
// when bytes that nobody asked for are waiting: they would be read as the answer.
void sendQuietly(Check& check, const std::string& line, MailStage stage) {
    std::string unasked;
    Waiting waiting = check.mail->lines.waiting(protocolOf(check).mayWait, &unasked);
    if (waiting != Waiting::Nothing) {
        reportStep(line, waiting == Waiting::Closed
                             ? "not sent: the server closed the connection"
                             : "not sent: the server had sent \"" + unasked + "\" unasked");
        return;
    }
    std::string error;
    MailReply reply;
    LineFailure failed =
        check.mail->lines.sendLine(line, &error)
            ? protocolOf(check).readReply(check.mail->lines, stage, line, &reply, &error)
            : LineFailure::NotSent;
    reportStep(line, failed == LineFailure::None ? shown(check, reply) : "no answer: " + error);
}

// Asks for the capabilities; false with the verdict set.
bool askedCapabilities(Check& check, const MailProtocol& protocol, Capabilities* offered) {
    MailReply reply;
    if (!exchange(check, protocol.capabilities, protocol.capabilities, MailStage::Capabilities,
                  &reply)) {
        return false;
    }
    *offered = protocol.capabilitiesOf(reply);
    reportStep(protocol.capabilities,
               shown(check, reply) + "; mechanisms: " + mechanismList(*offered));
    if (protocol.kindOf(reply, MailStage::Capabilities) != ReplyKind::Ok) {
        check.verdict = otherAnswer(check, protocol.capabilities, reply);
        return false;
    }
    return true;
}

// STARTTLS (POP3: STLS): the server's yes and nothing after it, then TLS over the same
// connection. False with the verdict set.
bool startedTls(Check& check, const MailProtocol& protocol) {
    MailReply reply;
    if (!exchange(check, protocol.startTls, protocol.startTls, MailStage::StartTls, &reply)) {
        return false;
    }
    if (protocol.kindOf(reply, MailStage::StartTls) != ReplyKind::Ok) {
        reportStep(protocol.startTls, shown(check, reply));
        check.verdict = otherAnswer(check, protocol.startTls, reply);
        check.verdict.cause =
            "the server offers " + std::string(protocol.startTls) +
            " but would not start TLS: its TLS is not set up (a certificate and key for it?); "
            "see the server's TLS settings and its log, or use its TLS port with " +
            tlsScheme(check.options.url.protocol);
        return false;
    }
    reportStep(protocol.startTls, shown(check, reply) + "; TLS follows on this connection");
    // Bytes before the handshake are either an attacker's, injected in plain text to be read
    // as if they came over TLS, or a server that does not wait: neither can be trusted.
    std::string unsolicited;
    Waiting waiting = check.mail->lines.waiting(nullptr, &unsolicited);
    if (waiting == Waiting::Closed) {
        lineFailed(check, protocol.startTls, LineFailure::Closed,
                   "the server closed the connection after its answer to " +
                       std::string(protocol.startTls) + ", before TLS began");
        return false;
    }
    if (waiting == Waiting::Unasked) {
        check.verdict = verdictOf(kExitNoHandshake,
                                  "the server sent bytes after its answer to " +
                                      std::string(protocol.startTls) + ", before TLS began",
                                  "it sent \"" + unsolicited +
                                      "\" where the TLS handshake must come first: the session "
                                      "is ended, since those bytes could be taken as protected");
        return false;
    }
    warnOfInsecure(check.options);
    std::string error;
    if (!check.tls->start(check.options.url.server.host, &error)) {
        endWithoutGoodbye(check, check.tls->failure(), protocol.startTls, error);
        return false;
    }
    check.mail->lines.continueOver(*check.tls);
    reportTls(check);
    return true;
}

}  // namespace

bool mailOffersNtlm(Check& check) {
    const MailProtocol& protocol = protocolOf(check);
    if (!greeted(check, protocol)) {
        return false;
    }
    Capabilities offered;
    if (!askedCapabilities(check, protocol, &offered)) {
        return false;
    }
    bool inTheClear = !check.options.url.secure && !offered.startTls;
    if (inTheClear) {
        noteTlsOptionsUnused(check.options,
                             "the server offers no " + std::string(startTlsName(protocol)));
    } else if (!check.options.url.secure) {
        // What the server said in plain text may have been changed on the way: only what it
        // says over TLS counts.
        if (!startedTls(check, protocol) || !askedCapabilities(check, protocol, &offered)) {
            return false;
        }
    }
    if (!offersNtlmMechanism(offered)) {
        std::string offers = offered.mechanisms.empty() ? "no SASL mechanism at all"
                                                        : mechanismList(offered) + " only";
        check.verdict = verdictOf(kExitNoHandshake, "no NTLM offered",
                                  "the server offers " + offers + " (in " + protocol.offerPlace +
                                      "): it must also offer NTLM for " + protocol.name);
        return false;
    }
    if (inTheClear) {
        warnOfPlainText(protocol);
    }
    return true;
}

std::string mailChallengeFor(Check& check, const std::string& negotiate) {
    const MailProtocol& protocol = protocolOf(check);
    MailReply named;
    if (!exchange(check, protocol.authenticate, protocol.authenticate, MailStage::Exchange,
                  &named)) {
        return "";
    }
    reportStep(protocol.authenticate, shown(check, named));
    ReplyKind kind = protocol.kindOf(named, MailStage::Exchange);
    if (kind == ReplyKind::Refused) {
        check.verdict = verdictOf(kExitRefused, "refused: \"" + shown(check, named) + "\"",
                                  "the server refused NTLM before any token was sent");
        return "";
    }
    if (kind != ReplyKind::Continuation) {
        check.verdict = otherAnswer(check, protocol.authenticate, named);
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

void mailEndSession(Check& check) {
    if (!check.mail->lines.isOpen()) {
        return;
    }
    if (check.mail->exchangeOpen) {
        // There is no token to send: "*" cancels the exchange.
        sendQuietly(check, "*", MailStage::Exchange);
        check.mail->exchangeOpen = false;
    }
    if (check.mail->lines.isOpen()) {
        sendQuietly(check, protocolOf(check).goodbye, MailStage::Goodbye);
    }
    check.mail->lines.close();
}
