#include "zepcheck/check/mail_session.h"

#include "zepcheck/check/causes.h"
#include "zepcheck/check/mail_commands.h"
#include "zepcheck/check/step_reports.h"
#include "zepcheck/check/tls_report.h"
#include "zepcheck/mail/mail_protocol.h"
#include "zepcheck/net/url.h"
#include "zepcheck/text/report.h"
#include "zepcheck/text/text.h"

namespace {

const size_t kShownMechanisms = 200;

std::string mechanismList(const Capabilities& offered) {
    std::string list;
    for (const std::string& mechanism : offered.mechanisms) {
        list += (list.empty() ? "" : " ") + mechanism;
    }
    return list.empty() ? "none" : printable(list, kShownMechanisms);
}

// The step lines and the verdict of a connection or TLS setup that did not go through; the
// session ends without a goodbye, since neither side knows where the other one stands.
void endWithoutGoodbye(Check& check, TlsFailure failed, const std::string& action,
                       const std::string& error) {
    if (!reportTlsFailure(check, failed, error)) {
        reportStep(action, "no connection");
        endWith(check, Outcome::NoConnection, {{"error", error}});
    }
    check.mail->lines.close();
}

// The tokens of a session without TLS go as they are: said once NTLM is offered, before the
// first token goes. An answer sent ahead of its command is refused, but whoever is on the way
// can still wait for the answer to the challenge and say "accepted" in the server's name.
void warnOfPlainText(const MailProtocol& protocol) {
    reportWarning("the server offers no " + std::string(protocol.startTlsName) +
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
    endWithoutGoodbye(check, check.options.url.secure ? check.tls.failure() : TlsFailure::Transport,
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
        endWithOtherAnswer(check, "the connection", greeting);
        check.mail->lines.close();
        return false;
    }
    if (check.options.url.path != "/") {
        reportNote("the mailbox " + printable(check.options.url.path, kShownLine) +
                   " of the URL is ignored: zepcheck checks the authentication only");
    }
    return true;
}

// Asks for the capabilities; false with the verdict set. plain: no TLS runs yet, so a server
// that offers NTLM but no STARTTLS will get the tokens in the clear, and the step line says so
// beside the warning: the report alone must never read as a protected run.
bool askedCapabilities(Check& check, const MailProtocol& protocol, bool plain,
                       Capabilities* offered) {
    MailReply reply;
    if (!exchange(check, protocol.capabilities, protocol.capabilities, MailStage::Capabilities,
                  &reply)) {
        return false;
    }
    *offered = protocol.capabilitiesOf(reply);
    std::string clear = plain && !offered->startTls && mechanismFor(protocol, *offered) != nullptr
                            ? "; no " + std::string(protocol.startTlsName) + ": in the clear"
                            : "";
    reportStep(protocol.capabilities,
               shown(check, reply) + "; mechanisms: " + mechanismList(*offered) + clear);
    if (protocol.kindOf(reply, MailStage::Capabilities) != ReplyKind::Ok) {
        endWithOtherAnswer(check, protocol.capabilities, reply);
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
        endWith(check, Outcome::StartTlsRefused,
                {{"what", protocol.startTls},
                 {"answer", quoted(check, reply)},
                 {"command", protocol.startTls}});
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
        endWith(check, Outcome::BytesBeforeTls,
                {{"command", protocol.startTls}, {"unasked", unsolicited}});
        return false;
    }
    warnOfInsecure(check.options);
    std::string error;
    if (!check.tls.start(check.options.url.server.host, &error)) {
        endWithoutGoodbye(check, check.tls.failure(), protocol.startTls, error);
        return false;
    }
    check.mail->lines.continueOver(check.tls);
    reportTls(check);
    return true;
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
            ? readMailReply(protocolOf(check), check.mail->lines, stage, line, &reply, &error)
            : LineFailure::NotSent;
    reportStep(line, failed == LineFailure::None ? shown(check, reply) : "no answer: " + error);
}

}  // namespace

bool mailOffersNtlm(Check& check) {
    const MailProtocol& protocol = protocolOf(check);
    if (!greeted(check, protocol)) {
        return false;
    }
    Capabilities offered;
    if (!askedCapabilities(check, protocol, !check.options.url.secure, &offered)) {
        return false;
    }
    bool inTheClear = !check.options.url.secure && !offered.startTls;
    if (inTheClear) {
        noteTlsOptionsUnused(check.options,
                             "the server offers no " + std::string(protocol.startTlsName));
    } else if (!check.options.url.secure) {
        // What the server said in plain text may have been changed on the way: only what it
        // says over TLS counts.
        if (!startedTls(check, protocol) || !askedCapabilities(check, protocol, false, &offered)) {
            return false;
        }
    }
    const SaslMechanism* mechanism = mechanismFor(protocol, offered);
    if (mechanism == nullptr) {
        std::string offers = offered.mechanisms.empty() ? "no SASL mechanism at all"
                                                        : mechanismList(offered) + " only";
        endWith(check, Outcome::MailNoNtlmOffered,
                {{"offers", offers}, {"place", protocol.offerPlace}, {"protocol", protocol.name}});
        return false;
    }
    check.mail->mechanism = mechanism;
    check.scheme = mechanism->name;
    if (underSpnego(check)) {
        reportStep("mechanism", check.scheme +
                                    ": offered without NTLM: the same NTLM messages go "
                                    "under it");
    }
    if (inTheClear) {
        warnOfPlainText(protocol);
    }
    return true;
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
