#include "zepcheck/check.h"

#include "host/plugin_host.h"
#include "zepcheck/auth_offer.h"
#include "zepcheck/handshake_commands.h"
#include "zepcheck/http_connection.h"
#include "zepcheck/ntlm_message.h"
#include "zepcheck/report.h"
#include "zepcheck/verdict.h"

namespace {

// What differs between checking a server and checking the proxy in front of it.
struct Party {
    int refusal;               // the status that asks for authentication
    const char* offerHeader;   // where the schemes are offered and the challenge comes
    const char* answerHeader;  // where the tokens go
    const char* who;           // for report lines
    const char* otherRefusal;  // what the other party's refusal means here
};

const Party kServer = {401, "WWW-Authenticate", "Authorization", "the server",
                       "a proxy asks for authentication: check it with --proxy HOST:PORT"};
const Party kProxy = {407, "Proxy-Authenticate", "Proxy-Authorization", "the proxy",
                      "the proxy let the request through and the server asks for "
                      "authentication itself: check the server without --proxy"};

struct Check {
    const Options& options;
    const Party& party;
    PluginHost& host;
    HttpConnection connection;
    Verdict verdict;
    int handshakeConnection = 0;  // the connection the opening token went on
};

Verdict failure(int exitStatus, const std::string& summary, const std::string& cause) {
    Verdict verdict;
    verdict.exitStatus = exitStatus;
    verdict.summary = summary;
    verdict.cause = cause;
    return verdict;
}

std::string requestText(const Check& check, const std::string& token) {
    const Options& options = check.options;
    std::string target = options.proxied ? absoluteForm(options.url) : options.url.path;
    std::string text = "GET " + target + " HTTP/1.1\r\nHost: " + options.url.authority +
                       "\r\nUser-Agent: zepcheck\r\nAccept: */*\r\n";
    text += options.proxied ? "Proxy-Connection: keep-alive\r\n" : "Connection: keep-alive\r\n";
    if (!token.empty()) {
        text += std::string(check.party.answerHeader) + ": NTLM " + token + "\r\n";
    }
    return text + "\r\n";
}

std::string connectionNote(const Check& check, bool opened) {
    std::string note = "connection " + std::to_string(check.connection.number());
    if (opened) {
        const Endpoint& to = check.options.proxied ? check.options.proxy : check.options.url.server;
        note += " to " + to.host + ":" + std::to_string(to.port) + ", local port " +
                std::to_string(check.connection.localPort());
    }
    return note + (check.connection.isOpen() ? "" : ", closed by the peer");
}

std::string offerText(const Check& check, const HttpResponse& response) {
    std::vector<AuthChallenge> offer =
        parseChallenges(headerValues(response, check.party.offerHeader));
    if (offer.empty()) {
        return statusText(response);
    }
    const AuthChallenge* ntlm = findScheme(offer, "NTLM");
    std::string schemes = ntlm && !ntlm->data.empty() ? "NTLM <challenge>" : schemeList(offer);
    return std::to_string(response.status) + ", " + check.party.offerHeader + ": " + schemes;
}

// One request on the check's connection; a closed connection is opened again only before the
// handshake has started. tokenName says what the token is, for the report line.
bool send(Check& check, const std::string& token, const std::string& tokenName,
          HttpResponse* response) {
    const Options& options = check.options;
    std::string action = "GET " + (options.proxied ? absoluteForm(options.url) : options.url.path);
    if (!token.empty()) {
        action += ", " + std::string(check.party.answerHeader) + ": NTLM <" + tokenName + ">";
    }
    bool opened = false;
    std::string error;
    if (!check.connection.isOpen()) {
        if (check.handshakeConnection != 0) {
            check.verdict = failure(kExitNoHandshake, "the connection was closed mid-handshake",
                                    std::string(check.party.who) +
                                        " closed the connection after its challenge: NTLM needs "
                                        "one keep-alive connection for the whole handshake");
            return false;
        }
        const Endpoint& to = options.proxied ? options.proxy : options.url.server;
        if (!check.connection.open(to, &error)) {
            reportStep(action, "no connection");
            check.verdict = failure(kExitNoHandshake, "no connection", error);
            return false;
        }
        opened = true;
    }
    if (!check.connection.exchange(requestText(check, token), response, &error)) {
        reportStep(action, "no answer (" + connectionNote(check, opened) + ")");
        check.verdict = failure(kExitNoHandshake, "no answer", error);
        return false;
    }
    reportStep(action, offerText(check, *response) + " (" + connectionNote(check, opened) + ")");
    return true;
}

// The first request: does it ask for authentication, and does it offer NTLM?
bool offersNtlm(Check& check) {
    HttpResponse response;
    if (!send(check, "", "", &response)) {
        return false;
    }
    if (response.status >= 200 && response.status < 400) {
        check.verdict =
            failure(kExitAccepted, "no authentication was asked for: " + statusText(response), "");
        return false;
    }
    if (response.status != check.party.refusal) {
        bool other = response.status == kServer.refusal || response.status == kProxy.refusal;
        check.verdict =
            failure(kExitOtherStatus, "the first answer is " + statusText(response),
                    other ? check.party.otherRefusal : "the URL is wrong or the server is failing");
        return false;
    }
    std::vector<AuthChallenge> offer =
        parseChallenges(headerValues(response, check.party.offerHeader));
    if (findScheme(offer, "NTLM") == nullptr) {
        std::string header = check.party.offerHeader;
        check.verdict = failure(kExitNoHandshake, "no NTLM offered",
                                offer.empty() ? "the " + std::to_string(response.status) +
                                                    " carries no " + header + " header"
                                              : header + " offers " + schemeList(offer) + " only");
        return false;
    }
    return true;
}

// Sends the opening token; returns the challenge (empty when there is none).
std::string challengeFor(Check& check, const std::string& negotiate) {
    HttpResponse response;
    if (!send(check, negotiate, "negotiate", &response)) {
        return "";
    }
    // From here on the handshake belongs to this connection.
    check.handshakeConnection = check.connection.number();
    std::vector<AuthChallenge> offer =
        parseChallenges(headerValues(response, check.party.offerHeader));
    const AuthChallenge* ntlm = findScheme(offer, "NTLM");
    if (response.status == check.party.refusal && ntlm != nullptr && !ntlm->data.empty()) {
        NtlmMessage message = inspectToken(ntlm->data);
        reportStep(std::string(check.party.who) + "'s challenge", describeMessage(message));
        if (check.options.verbose) {
            reportBytes("challenge", ntlm->data);
        }
        return ntlm->data;
    }
    if (response.status == check.party.refusal) {
        check.verdict = failure(
            kExitRefused, "the opening token was refused",
            std::string(check.party.who) + " answered the negotiate message without a challenge");
    } else {
        check.verdict = finalVerdict(response, check.party.refusal, false);
        check.verdict.summary += " (after the opening token, without a challenge)";
    }
    return "";
}

bool loggedOn(const Options& options) { return options.identity != Identity::Explicit; }

Verdict noToken(const Check& check, bool opening) {
    if (opening) {
        return failure(kExitNoHandshake, "no opening token",
                       loggedOn(check.options)
                           ? "the package refused the credential: no logon session or cached "
                             "credentials for this user?"
                           : "the package refused the credential: is its NTLM package installed "
                             "and working?");
    }
    std::string refused = "the package refused " + std::string(check.party.who) + "'s challenge";
    return failure(kExitNoHandshake, "no answer to the challenge",
                   loggedOn(check.options)
                       ? refused + ": no cached password for the logged-on user?"
                       : refused);
}

void handshake(Check& check, Password* password) {
    Token negotiate = openHandshake(check.host, check.options, password);
    if (negotiate.text.empty()) {
        check.verdict = noToken(check, true);
        return;
    }
    std::string challenge = challengeFor(check, negotiate.text);
    if (challenge.empty()) {
        return;
    }
    Token authenticate = answerChallenge(check.host, check.options, challenge);
    if (authenticate.text.empty()) {
        check.verdict = noToken(check, false);
        return;
    }
    HttpResponse response;
    if (!send(check, authenticate.text, "authenticate", &response)) {
        return;
    }
    check.verdict = finalVerdict(response, check.party.refusal, loggedOn(check.options));
    if (check.connection.number() == check.handshakeConnection) {
        check.verdict.summary +=
            "; the handshake stayed on connection " + std::to_string(check.handshakeConnection);
    }
}

const char* identityText(Identity identity) {
    switch (identity) {
        case Identity::LoggedOnSingle:
            return "\"ZEPAUTH_NTLMAUTH\" with the logged-on user";
        case Identity::LoggedOnStaged:
            return "the staged commands with the logged-on user";
        default:
            return "the staged commands with";
    }
}

void reportStart(const Options& options) {
    std::string who = identityText(options.identity);
    if (options.identity == Identity::Explicit) {
        who += " " + (options.domain.empty() ? "" : options.domain + "\\") + options.user;
    }
    std::string via = options.proxied ? " through the proxy " + options.proxy.host + ":" +
                                            std::to_string(options.proxy.port)
                                      : "";
    reportLine("zepcheck: " + options.urlText + via + ", " + who);
}

void reportModule(const PluginHost& host, const std::string& modulePath) {
    reportLine("module " + modulePath + ": \"" + host.displayName() + "\", " +
               std::to_string(host.walkTable().size() - 1) + " commands");
}

}  // namespace

int runCheck(const Options& options, const std::string& modulePath, Password* password) {
    reportStart(options);
    PluginHost host(modulePath);
    Verdict verdict;
    if (!host.ok()) {
        wipePassword(password);
        verdict = failure(kExitNoHandshake, "the module cannot be used",
                          "cannot load " + modulePath + " as a plug-in: " + host.error());
        printVerdict(verdict);
        return verdict.exitStatus;
    }
    reportModule(host, modulePath);
    std::string missing = missingCommands(host, options.identity);
    if (!missing.empty()) {
        wipePassword(password);
        verdict = failure(kExitNoHandshake, "the module cannot be used",
                          "its table has no " + missing + ": not a zepauth module?");
        printVerdict(verdict);
        return verdict.exitStatus;
    }
    Check check{options, options.proxied ? kProxy : kServer, host, {}, {}, 0};
    if (offersNtlm(check)) {
        handshake(check, password);
        endHandshake(host, options);
    }
    wipePassword(password);
    printVerdict(check.verdict);
    return check.verdict.exitStatus;
}
