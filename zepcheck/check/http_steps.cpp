#include "zepcheck/check/http_steps.h"

#include "zepcheck/check/causes.h"
#include "zepcheck/check/ntlm_message.h"
#include "zepcheck/check/step_reports.h"
#include "zepcheck/check/tls_report.h"
#include "zepcheck/http/auth_offer.h"
#include "zepcheck/net/url.h"
#include "zepcheck/text/report.h"
#include "zepcheck/text/text.h"

namespace {

const size_t kShownSchemes = 200;

bool toProxy(const Check& check) {
    return check.http->leg == Leg::ThroughProxy || check.http->leg == Leg::Connect;
}

// "GET /path", "GET http://host/path" to a proxy, "CONNECT host:port" for a tunnel.
std::string requestLine(const Check& check) {
    const Url& url = check.options.url;
    switch (check.http->leg) {
        case Leg::ThroughProxy:
            return "GET " + absoluteForm(url);
        case Leg::Connect:
            return "CONNECT " + authorityForm(url.server);
        default:
            return "GET " + url.path;
    }
}

// Where the connection goes: the proxy, once there is one.
const Endpoint& peer(const Check& check) {
    return check.options.proxied ? check.options.proxy : check.options.url.server;
}

std::string requestText(const Check& check, const std::string& token) {
    const Options& options = check.options;
    std::string host =
        check.http->leg == Leg::Connect ? authorityForm(options.url.server) : options.url.authority;
    std::string text = requestLine(check) + " HTTP/1.1\r\nHost: " + host +
                       "\r\nUser-Agent: zepcheck\r\nAccept: */*\r\n";
    text += toProxy(check) ? "Proxy-Connection: keep-alive\r\n" : "Connection: keep-alive\r\n";
    if (!token.empty()) {
        text += std::string(check.party.answerHeader) + ": NTLM " + token + "\r\n";
    }
    return text + "\r\n";
}

std::string connectionNote(const Check& check, bool opened) {
    const HttpExchange& connection = check.http->exchange;
    std::string note =
        opened ? connectionText(connection.number(), peer(check), connection.localPort())
               : "connection " + std::to_string(connection.number());
    return note + (connection.peerEnded() ? ", closed by the peer" : "");
}

// Whether the request goes to the server's plain port with no answer from it yet: silence or a
// bare close there may be a port that speaks TLS.
bool firstPlainRequest(const Check& check) {
    return check.http->leg == Leg::Direct && !check.options.url.secure && check.finalStatus == 0;
}

std::vector<AuthChallenge> offerOf(const Check& check, const HttpResponse& response) {
    return parseChallenges(headerValues(response, check.party.offerHeader));
}

std::string offerText(const Check& check, const HttpResponse& response) {
    std::vector<AuthChallenge> offer = offerOf(check, response);
    if (offer.empty()) {
        return statusText(response);
    }
    const AuthChallenge* ntlm = findScheme(offer, "NTLM");
    std::string schemes = ntlm && !ntlm->data.empty() ? "NTLM <challenge>"
                                                      : printable(schemeList(offer), kShownSchemes);
    return std::to_string(response.status) + ", " + check.party.offerHeader + ": " + schemes;
}

// The verdict when no connection could be opened: no TCP connection, no TLS, or a refused
// certificate; after a failed TLS setup, the request was not sent.
void requestNotSent(Check& check, const std::string& action, const std::string& error) {
    TlsFailure failed =
        check.tls != nullptr && overTls(check) ? check.tls->failure() : TlsFailure::Transport;
    if (reportConnectionFailure(check, failed, action, error)) {
        reportStep(action, "not sent");
    } else if (check.options.proxied && check.http->leg != Leg::Tunnelled) {
        check.verdict.cause = proxyConnectionCause(error);
    }
}

// Makes sure the connection is open and holds nothing unasked for; false with the verdict set.
bool readyToSend(Check& check, const std::string& action, bool* opened) {
    std::string unasked;
    if (check.http->exchange.isOpen() &&
        check.http->exchange.waiting(&unasked) == Waiting::Unasked) {
        reportStep(action, "not sent: an answer came first");
        check.verdict = unaskedAnswer(check.party.who, action, unasked, "request");
        return false;
    }
    if (check.http->exchange.isOpen()) {
        return true;
    }
    if (check.http->leg == Leg::Tunnelled) {
        check.verdict = verdictOf(kExitNoHandshake, "the connection was closed in the tunnel",
                                  std::string(check.party.who) +
                                      " closed the connection inside the proxy's tunnel: NTLM "
                                      "needs one keep-alive connection for the whole handshake");
        return false;
    }
    if (check.handshakeConnection != 0) {
        check.verdict = verdictOf(kExitNoHandshake, "the connection was closed mid-handshake",
                                  std::string(check.party.who) +
                                      " closed the connection after its challenge: NTLM needs "
                                      "one keep-alive connection for the whole handshake; make "
                                      "the server, and any load balancer in front of it, keep "
                                      "connections alive");
        return false;
    }
    std::string error;
    if (!check.http->exchange.open(peer(check), &error)) {
        requestNotSent(check, action, error);
        return false;
    }
    *opened = true;
    if (overTls(check)) {
        reportTls(check);
    }
    return true;
}

// The verdict when an exchange failed, and its step line.
void exchangeFailed(Check& check, const std::string& action, ExchangeFailure failed,
                    const std::string& error, bool opened, const HttpResponse& response) {
    std::string note = " (" + connectionNote(check, opened) + ")";
    bool mayBeTls = firstPlainRequest(check) && !check.http->exchange.anyByteCame();
    switch (failed) {
        case ExchangeFailure::Deadline:
            reportStep(action, "no answer within --timeout" + note);
            check.verdict = deadlineVerdict(check, error, mayBeTls);
            break;
        case ExchangeFailure::Unreadable:
            reportStep(action, "an unreadable answer" + note);
            check.verdict = response.tlsRecord && !overTls(check)
                                ? tlsPortVerdict(check, "the answer to " + action + " is " + error)
                                : verdictOf(kExitNoHandshake, "the answer is not readable HTTP/1.1",
                                            "the answer to " + action + ": " + error);
            break;
        case ExchangeFailure::Idle:
            reportStep(action, "no answer" + note);
            check.verdict = silenceVerdict(check, error, mayBeTls);
            break;
        case ExchangeFailure::Closed:
            reportStep(action, "no answer" + note);
            check.verdict = response.failure == ReadFailure::Closed
                                ? silenceVerdict(check, error, mayBeTls)
                                : verdictOf(kExitNoHandshake, "no answer", error);
            break;
        case ExchangeFailure::NoLength:
            reportStep(action, statusText(response) +
                                   ", without a length, on a connection kept open" + note);
            check.verdict = noLengthVerdict(error);
            break;
        case ExchangeFailure::CutOff:
            reportStep(action, "a cut-off answer" + note);
            check.verdict = verdictOf(kExitNoHandshake, "the answer was cut off", error);
            break;
        default:
            reportStep(action, "no answer" + note);
            check.verdict = verdictOf(kExitNoHandshake, "no answer", error);
            break;
    }
}

// One request on the check's connection; a closed connection is opened again only before the
// handshake has started. tokenName says what the token is, for the report line.
bool send(Check& check, const std::string& token, const std::string& tokenName,
          HttpResponse* response) {
    std::string action = requestLine(check);
    if (!token.empty()) {
        action += ", " + std::string(check.party.answerHeader) + ": NTLM <" + tokenName + ">";
    }
    bool opened = false;
    if (!readyToSend(check, action, &opened)) {
        return false;
    }
    std::string error;
    check.http->exchange.hintWhenSlow(firstPlainRequest(check) ? tlsPortHint(check) : "");
    ExchangeFailure failed = check.http->exchange.exchange(
        requestText(check, token), action, response, &error, check.http->leg == Leg::Connect);
    if (failed != ExchangeFailure::None) {
        exchangeFailed(check, action, failed, error, opened, *response);
        return false;
    }
    reportStep(action, offerText(check, *response) + " (" + connectionNote(check, opened) + ")");
    check.finalStatus = response->status;
    return true;
}

// A refusal over TLS may be the server's Extended Protection: it wants the answer bound to
// this TLS channel, and the module's answers carry empty channel bindings.
std::string extendedProtectionCause() {
    return "; or, since the answer went over TLS, the server requires channel binding "
           "(Extended Protection), which zepauth's answers do not carry: the right password "
           "is refused then too. Its administrator can tell which from the server's Extended "
           "Protection setting (on IIS: Windows Authentication, Advanced Settings; \"Required\" "
           "refuses such answers, \"Accept\" and \"Off\" take them)";
}

}  // namespace

bool offersNtlm(Check& check) {
    HttpResponse response;
    if (!send(check, "", "", &response)) {
        return false;
    }
    // A proxy that answers a CONNECT with anything but a 2xx opens no tunnel: openTunnel says so.
    bool redirects = response.status / 100 == 3 && check.http->leg != Leg::Connect;
    if (redirects) {
        check.verdict = redirectedFirstAnswer(response);
        return false;
    }
    if (response.status >= 200 && response.status < 400) {
        check.verdict = verdictOf(kExitAccepted,
                                  "no authentication was asked for: " + statusText(response), "");
        return false;
    }
    if (response.status != check.party.refusal) {
        check.verdict = unexpectedFirstAnswer(check, response);
        return false;
    }
    if (findScheme(offerOf(check, response), "NTLM") == nullptr) {
        check.verdict = noNtlmOffered(check, response);
        return false;
    }
    return true;
}

std::string challengeFor(Check& check, const std::string& negotiate) {
    HttpResponse response;
    if (!send(check, negotiate, "negotiate", &response)) {
        return "";
    }
    // From here on the handshake belongs to this connection.
    check.handshakeConnection = check.http->exchange.number();
    std::vector<AuthChallenge> offer = offerOf(check, response);
    const AuthChallenge* ntlm = findScheme(offer, "NTLM");
    if (response.status == check.party.refusal && ntlm != nullptr && !ntlm->data.empty()) {
        reportChallenge(check, ntlm->data);
        return ntlm->data;
    }
    if (response.status == check.party.refusal) {
        check.verdict = verdictOf(
            kExitRefused, "the opening token was refused",
            std::string(check.party.who) + " answered the negotiate message without a challenge");
    } else {
        check.verdict = finalVerdict(response, check.party, false);
        check.verdict.summary += " (after the opening token, without a challenge)";
    }
    return "";
}

void sendAnswer(Check& check, const std::string& authenticate) {
    HttpResponse response;
    if (!send(check, authenticate, "authenticate", &response)) {
        return;
    }
    check.verdict = finalVerdict(response, check.party, loggedOn(check.options));
    if (check.verdict.exitStatus == kExitRefused && overTls(check)) {
        check.verdict.cause += extendedProtectionCause();
    }
    if (check.http->exchange.number() == check.handshakeConnection) {
        check.verdict.summary +=
            "; the handshake stayed on connection " + std::to_string(check.handshakeConnection);
    }
}

bool startTunnelTls(Check& check) {
    std::string action = requestLine(check);
    std::string unasked;
    Waiting waiting = check.http->exchange.waiting(&unasked);
    if (waiting != Waiting::Nothing) {
        reportStep(action, "not sent: the tunnel is not clean");
        check.verdict = verdictOf(
            kExitNoHandshake, "the tunnel did not open",
            waiting == Waiting::Closed
                ? "the proxy closed the connection right after its 2xx to the CONNECT"
                : "the proxy sent \"" + unasked +
                      "\" after its 2xx to the CONNECT, before TLS began: it does not tunnel");
        return false;
    }
    std::string error;
    if (!check.tls->start(check.options.url.server.host, &error)) {
        requestNotSent(check, action, error);
        return false;
    }
    check.http->exchange.continueOver(*check.tls);
    reportTls(check);
    return true;
}
