#include "zepcheck/check/check.h"

#include "host/plugin_host.h"
#include "zepcheck/check/carrier.h"
#include "zepcheck/check/causes.h"
#include "zepcheck/check/check_state.h"
#include "zepcheck/check/handshake_commands.h"
#include "zepcheck/check/http_steps.h"
#include "zepcheck/check/tls_report.h"
#include "zepcheck/net/url.h"
#include "zepcheck/text/report.h"
#include "zepcheck/tls/tls_summary.h"

namespace {

// A call into the module cannot be interrupted: the deadline is looked at before and after.
bool withinDeadline(Check& check, const std::string& what) {
    if (!check.deadline.passed()) {
        return true;
    }
    check.verdict = deadlineVerdict(check, what);
    return false;
}

void handshake(Check& check, const Carrier& carrier, Password* password, bool keepPassword) {
    if (!withinDeadline(check, "the deadline passed before the opening token was made")) {
        return;
    }
    Token negotiate = openHandshake(check.host, check.options, password, keepPassword);
    if (!withinDeadline(check, "the module made the opening token after the deadline")) {
        return;
    }
    if (negotiate.text.empty()) {
        check.verdict = noToken(check, true);
        return;
    }
    std::string challenge = carrier.challengeFor(check, negotiate.text);
    if (challenge.empty() ||
        !withinDeadline(check, "the deadline passed before the challenge was answered")) {
        return;
    }
    Token authenticate = answerChallenge(check.host, check.options, challenge);
    if (!withinDeadline(check, "the module answered the challenge after the deadline")) {
        return;
    }
    if (authenticate.text.empty()) {
        check.verdict = noToken(check, false);
        return;
    }
    carrier.sendAnswer(check, authenticate.text);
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
        who += " " + accountText(options);
    }
    std::string via = options.proxied ? " through the proxy " + authorityForm(options.proxy) : "";
    reportLine("zepcheck: " + options.urlText + via + ", " + who);
}

void reportModule(const PluginHost& host, const std::string& modulePath) {
    reportLine("module " + modulePath + ": \"" + host.displayName() + "\", " +
               std::to_string(host.walkTable().size() - 1) +
               (host.walkTable().size() == 2 ? " command" : " commands"));
}

// Why the module cannot be used, or the empty text.
std::string unusableModule(const PluginHost& host, const Options& options,
                           const std::string& modulePath) {
    if (!host.ok()) {
        return "cannot load " + modulePath + " as a plug-in: " + host.error();
    }
    std::string missing = missingCommands(host, options.identity);
    return missing.empty() ? "" : "its table has no " + missing + ": not a zepauth module?";
}

// One party's whole handshake, when it asks for one: a whole command sequence of its own.
void authenticate(Check& check, Password* password, bool keepPassword) {
    const Carrier& carrier = carrierFor(check.options.url.protocol);
    if (carrier.offersNtlm(check)) {
        handshake(check, carrier, password, keepPassword);
        endHandshake(check.host, check.options);
    }
    carrier.endSession(check);
}

// The proxy's part for an https URL: CONNECT, answered for the proxy when it asks, until it
// opens the tunnel with a 2xx. The password stays for the server's handshake. False with the
// verdict set.
bool openTunnel(Check& check, Password* password) {
    authenticate(check, password, true);
    if (check.verdict.exitStatus != kExitAccepted) {
        return false;
    }
    if (check.finalStatus / 100 != 2) {
        check.verdict = verdictOf(kExitOtherStatus,
                                  "the proxy answered the CONNECT with " +
                                      std::to_string(check.finalStatus) + ", not with a tunnel",
                                  "a proxy opens a tunnel with a 2xx answer only: check the "
                                  "proxy's address and its rules for CONNECT");
        return false;
    }
    reportLine("proxy: " + check.verdict.summary);
    return true;
}

int finish(const Verdict& verdict, Password* password) {
    wipePassword(password);
    printVerdict(verdict);
    return verdict.exitStatus;
}

}  // namespace

Leg firstLeg(const Options& options) {
    if (!options.proxied) {
        return Leg::Direct;
    }
    return options.url.secure ? Leg::Connect : Leg::ThroughProxy;
}

int runCheck(const Options& options, const std::string& modulePath, Connection& connection,
             const Deadline& deadline, Password* password) {
    return runCheck(options, modulePath, connection, nullptr, deadline, password);
}

int runCheck(const Options& options, const std::string& modulePath, Connection& connection,
             TlsLayer* tls, const Deadline& deadline, Password* password) {
    reportStart(options);
    if (options.url.secure) {
        warnOfInsecure(options);
    } else if (options.url.protocol == AppProtocol::Http) {
        noteTlsOptionsUnused(options, "an http:// URL has no TLS (for TLS, use https://)");
    }
    PluginHost host(modulePath);
    if (host.ok()) {
        reportModule(host, modulePath);
    }
    std::string unusable = unusableModule(host, options, modulePath);
    if (!unusable.empty()) {
        return finish(verdictOf(kExitNoHandshake, "the module cannot be used", unusable), password);
    }
    bool emptyPassword = password->length == 0;
    if (options.url.protocol != AppProtocol::Http) {
        // A mail server: its lines over the connection, or over TLS from the first byte for
        // imaps, pop3s and smtps; STARTTLS moves them over TLS later.
        MailLines lines(options.url.secure ? *tls : connection, deadline);
        MailCarriage mail{lines};
        Check check{options, kServer, host, deadline, tls, emptyPassword, nullptr, &mail};
        authenticate(check, password, false);
        return finish(check.verdict, password);
    }
    Leg leg = firstLeg(options);
    // An https URL opens as TLS, or as TCP to the proxy, with TLS started in its tunnel.
    HttpExchange http(leg == Leg::Direct && options.url.secure ? *tls : connection, deadline);
    const Party& asked = leg == Leg::Direct ? kServer : kProxy;
    HttpCarriage first{http, leg};
    Check check{options, asked, host, deadline, tls, emptyPassword, &first};
    if (leg != Leg::Connect) {
        authenticate(check, password, false);
        return finish(check.verdict, password);
    }
    if (!openTunnel(check, password)) {
        return finish(check.verdict, password);
    }
    HttpCarriage tunnelled{http, Leg::Tunnelled};
    Check server{options, kServer, host, deadline, tls, emptyPassword, &tunnelled};
    if (startTunnelTls(server)) {
        authenticate(server, password, false);
    }
    return finish(server.verdict, password);
}
