#include "zepcheck/check/http_steps.h"

#include "zepcheck/check/causes.h"
#include "zepcheck/check/step_reports.h"
#include "zepcheck/check/tls_report.h"
#include "zepcheck/check/verdict.h"
#include "zepcheck/http/auth_offer.h"
#include "zepcheck/net/url.h"
#include "zepcheck/text/report.h"
#include "zepcheck/text/text.h"

namespace {

const size_t kShownSchemes = 200;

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
        text += std::string(check.party.answerHeader) + ": " + check.scheme + " " + token + "\r\n";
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

bool success(const HttpResponse& response) {
    return response.status >= 200 && response.status < 400;
}

// The answer as its step line shows it: the offer, with the challenge under the check's scheme
// as <challenge>; a success as the verdict shows it, and a final token under the scheme (which
// Negotiate may send with its 200, and which nothing needs) as <final token>.
std::string offerText(const Check& check, const HttpResponse& response) {
    std::vector<AuthChallenge> offer = offerOf(check, response);
    if (offer.empty()) {
        return statusText(response);
    }
    const AuthChallenge* carried = findScheme(offer, check.scheme.c_str());
    bool token = carried != nullptr && !carried->data.empty();
    std::string schemes =
        token ? check.scheme + (success(response) ? " <final token>" : " <challenge>")
              : printable(schemeList(offer), kShownSchemes);
    std::string shown =
        success(response) ? statusText(response) + "," : std::to_string(response.status) + ",";
    return shown + " " + check.party.offerHeader + ": " + schemes;
}

// Nothing that nobody asked for waits on the open connection; false with the verdict set. An
// answer that came before its question was not an answer to it, on a connection just opened
// as on one in use.
bool nothingUnasked(Check& check, const std::string& action) {
    std::string unasked;
    if (check.http->exchange.waiting(&unasked) != Waiting::Unasked) {
        return true;
    }
    reportStep(action, "not sent: an answer came first");
    endWithUnasked(check, action, unasked, "request");
    return false;
}

// A connection that the peer closed may be opened again only before the handshake began.
bool mayReopen(Check& check) {
    if (check.http->leg == Leg::Tunnelled) {
        endWith(check, Outcome::ClosedInTunnel);
        return false;
    }
    if (check.handshakeConnection != 0) {
        endWith(check, Outcome::ClosedMidHandshake);
        return false;
    }
    return true;
}

// Makes sure the connection is open and holds nothing unasked for; false with the verdict set.
bool readyToSend(Check& check, const std::string& action, bool* opened) {
    if (check.http->exchange.isOpen() && !nothingUnasked(check, action)) {
        return false;
    }
    if (check.http->exchange.isOpen()) {
        return true;
    }
    if (!mayReopen(check)) {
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
    return nothingUnasked(check, action);
}

// The verdict when an exchange failed, and its step line.
void exchangeFailed(Check& check, const std::string& action, ExchangeFailure failed,
                    const std::string& error, bool opened, const HttpResponse& response) {
    std::string note = " (" + connectionNote(check, opened) + ")";
    bool mayBeTls = firstPlainRequest(check) && !check.http->exchange.anyByteCame();
    switch (failed) {
        case ExchangeFailure::Deadline:
            reportStep(action, "no answer within --timeout" + note);
            endWith(check, deadlineOutcome(check, mayBeTls), {{"what", error}});
            break;
        case ExchangeFailure::Unreadable:
            reportStep(action, "an unreadable answer" + note);
            if (response.tlsRecord && !overTls(check)) {
                endWith(check, Outcome::TlsAnswerOnPlainPort,
                        {{"error", "the answer to " + action + " is " + error}});
            } else {
                endWith(check, Outcome::UnreadableHttp, {{"action", action}, {"error", error}});
            }
            break;
        case ExchangeFailure::Idle:
            reportStep(action, "no answer" + note);
            endWith(check, silenceOutcome(check, mayBeTls), {{"error", error}});
            break;
        case ExchangeFailure::Closed:
            reportStep(action, "no answer" + note);
            endWith(check,
                    response.failure == ReadFailure::Closed ? silenceOutcome(check, mayBeTls)
                                                            : Outcome::NoAnswer,
                    {{"error", error}});
            break;
        case ExchangeFailure::NoLength:
            reportStep(action, statusText(response) +
                                   ", without a length, on a connection kept open" + note);
            endWith(check, Outcome::NoLength, {{"error", error}});
            break;
        case ExchangeFailure::CutOff:
            reportStep(action, "a cut-off answer" + note);
            endWith(check, Outcome::CutOff, {{"error", error}});
            break;
        case ExchangeFailure::NotSent:
        case ExchangeFailure::None:
            reportStep(action, "no answer" + note);
            endWith(check, Outcome::NoAnswer, {{"error", error}});
            break;
    }
}

// One request on the check's connection; a closed connection is opened again only before the
// handshake has started. tokenName says what the token is, for the report line.
bool send(Check& check, const std::string& token, const std::string& tokenName,
          HttpResponse* response) {
    std::string action = requestLine(check);
    if (!token.empty()) {
        action += ", " + std::string(check.party.answerHeader) + ": " + check.scheme + " <" +
                  tokenName + ">";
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
    check.finalAnswer = statusText(*response);
    return true;
}

// The option that picks this party's scheme where it offers both.
bool asksForNegotiate(const Check& check) {
    bool proxy = isTheProxy(check.party);
    return (proxy ? check.options.proxyScheme : check.options.scheme) == Scheme::Negotiate;
}

const char* schemeOption(const Check& check) {
    return isTheProxy(check.party) ? "--proxy-scheme" : "--scheme";
}

// Picks the scheme that carries the tokens from what the party offers, and says which and why
// on a step line whenever Negotiate is among the offers (or was asked for): NTLM where it is
// the only one offered, Negotiate where it is, and the option's choice where both are. False
// when neither is offered.
bool chooseScheme(Check& check, const std::vector<AuthChallenge>& offer) {
    bool ntlm = findScheme(offer, "NTLM") != nullptr;
    bool negotiate = findScheme(offer, "Negotiate") != nullptr;
    if (!ntlm && !negotiate) {
        return false;
    }
    std::string option = schemeOption(check);
    std::string why;
    if (ntlm && negotiate) {
        check.scheme = asksForNegotiate(check) ? "Negotiate" : "NTLM";
        why = "both offered; " + check.scheme + " by " + option +
              (asksForNegotiate(check) ? " negotiate" : " ntlm (the default)");
    } else if (negotiate) {
        check.scheme = "Negotiate";
        why = "offered without NTLM: the same NTLM messages go under it";
    } else if (asksForNegotiate(check)) {
        why = "Negotiate is not offered (" + option + " negotiate chooses it where both are)";
    } else {
        return true;
    }
    reportStep(std::string(check.party.who) + "'s scheme", check.scheme + ": " + why);
    return true;
}

}  // namespace

std::string requestLine(const Check& check) {
    const Url& url = check.options.url;
    switch (check.http->leg) {
        case Leg::ThroughProxy:
            return "GET " + absoluteForm(url);
        case Leg::Connect:
            return "CONNECT " + authorityForm(url.server);
        case Leg::Direct:
        case Leg::Tunnelled:
            return "GET " + url.path;
    }
    return "";
}

void requestNotSent(Check& check, const std::string& action, const std::string& error) {
    TlsFailure failed = overTls(check) ? check.tls.failure() : TlsFailure::Transport;
    if (reportTlsFailure(check, failed, error)) {
        reportStep(action, "not sent");
        return;
    }
    reportStep(action, "no connection");
    if (check.options.proxied && check.http->leg != Leg::Tunnelled) {
        endWith(check, Outcome::NoProxyConnection, {{"error", proxyConnectionError(error)}});
    } else {
        endWith(check, Outcome::NoConnection, {{"error", error}});
    }
}

bool offersNtlm(Check& check) {
    HttpResponse response;
    if (!send(check, "", "", &response)) {
        return false;
    }
    // A proxy that answers a CONNECT with anything but a 2xx opens no tunnel, and one that
    // opens it at once asks for nothing: the server's handshake follows inside it.
    if (check.http->leg == Leg::Connect && success(response)) {
        return false;
    }
    if (response.status / 100 == 3) {
        endWith(check, Outcome::Redirected, {{"answer", statusText(response)}});
        return false;
    }
    if (success(response)) {
        endWith(check, Outcome::NoAuthenticationAsked, {{"answer", statusText(response)}});
        return false;
    }
    Facts facts;
    if (response.status != check.party.refusal) {
        Outcome outcome = unexpectedFirstAnswer(check, response, &facts);
        endWith(check, outcome, facts);
        return false;
    }
    if (!chooseScheme(check, offerOf(check, response))) {
        Outcome outcome = noNtlmOffered(check, response, &facts);
        endWith(check, outcome, facts);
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
    const AuthChallenge* carried = findScheme(offer, check.scheme.c_str());
    if (response.status == check.party.refusal && carried != nullptr && !carried->data.empty()) {
        return carried->data;
    }
    // Anything else, a success included, leaves the password unused: no check of it.
    endWith(check, Outcome::NoChallenge, {{"answer", statusText(response)}});
    return "";
}

Answered finalAnswerOf(const HttpResponse& response, const Party& party, Outcome* other) {
    if (success(response)) {
        return {FinalAnswer::Success, statusText(response)};
    }
    if (response.status == party.refusal) {
        return {FinalAnswer::Refusal, std::to_string(response.status)};
    }
    bool proxy = isTheProxy(party);
    *other = response.status < 500 ? Outcome::OtherFinalAnswer
             : proxy               ? Outcome::ProxyFailedAfterHandshake
                                   : Outcome::ServerFailedAfterHandshake;
    return {FinalAnswer::Ended, statusText(response)};
}

Answered sendAnswer(Check& check, const std::string& authenticate) {
    HttpResponse response;
    if (!send(check, authenticate, "authenticate", &response)) {
        return {};
    }
    Outcome other = Outcome::OtherFinalAnswer;
    Answered answered = finalAnswerOf(response, check.party, &other);
    if (answered.kind == FinalAnswer::Ended) {
        endWith(check, other,
                {{"answer", answered.answer},
                 {"connection", std::to_string(check.handshakeConnection)}});
    }
    return answered;
}
