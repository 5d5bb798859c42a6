#include "zepcheck/check/check.h"

#include "host/plugin_host.h"
#include "zepcheck/check/check_state.h"
#include "zepcheck/check/handshake.h"
#include "zepcheck/check/handshake_commands.h"
#include "zepcheck/check/tls_report.h"
#include "zepcheck/check/tunnel.h"
#include "zepcheck/check/verdict.h"
#include "zepcheck/net/url.h"
#include "zepcheck/text/report.h"
#include "zepcheck/tls/null_tls.h"

namespace {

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
    size_t commands = host.walkTable().size() - 1;
    reportLine("module " + modulePath + ": \"" + host.displayName() + "\", " +
               std::to_string(commands) + (commands == 1 ? " command" : " commands"));
}

int finish(const Verdict& verdict, Password* password) {
    wipePassword(password);
    printVerdict(verdict);
    return verdict.exitStatus;
}

int finish(Outcome outcome, const Facts& facts, Password* password) {
    return finish(verdictFor(outcome, facts), password);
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
    NullTls none;
    return runCheck(options, modulePath, connection, none, deadline, password);
}

int runCheck(const Options& options, const std::string& modulePath, Connection& connection,
             TlsLayer& tls, const Deadline& deadline, Password* password) {
    reportStart(options);
    if (options.url.secure) {
        warnOfInsecure(options);
    } else if (options.url.protocol == AppProtocol::Http) {
        noteTlsOptionsUnused(options, "an http:// URL has no TLS (for TLS, use https://)");
    }
    PluginHost host(modulePath);
    if (!host.ok()) {
        return finish(Outcome::ModuleNotLoaded, {{"path", modulePath}, {"error", host.error()}},
                      password);
    }
    reportModule(host, modulePath);
    std::string missing = missingCommands(host, options.identity);
    if (!missing.empty()) {
        return finish(Outcome::ModuleNotZepauth, {{"missing", missing}}, password);
    }
    bool emptyPassword = password->length == 0;
    if (options.url.protocol != AppProtocol::Http) {
        // A mail server: its lines over the connection, or over TLS from the first byte for
        // imaps, pop3s and smtps; STARTTLS moves them over TLS later.
        MailLines lines(options.url.secure ? static_cast<Connection&>(tls) : connection, deadline);
        MailCarriage mail{lines};
        Check check{options, kServer, host, deadline, tls, emptyPassword, nullptr, &mail};
        authenticate(check, password, false);
        return finish(check.verdict, password);
    }
    Leg leg = firstLeg(options);
    // An https URL opens as TLS, or as TCP to the proxy, with TLS started in its tunnel.
    bool tlsFirst = leg == Leg::Direct && options.url.secure;
    HttpExchange http(tlsFirst ? static_cast<Connection&>(tls) : connection, deadline);
    const Party& asked = leg == Leg::Direct ? kServer : kProxy;
    HttpCarriage first{http, leg};
    Check check{options, asked, host, deadline, tls, emptyPassword, &first};
    if (leg != Leg::Connect) {
        authenticate(check, password, false);
        return finish(check.verdict, password);
    }
    HttpCarriage tunnelled{http, Leg::Tunnelled};
    Check server{options, kServer, host, deadline, tls, emptyPassword, &tunnelled};
    if (!openTunnel(check, server, password)) {
        return finish(server.over ? server.verdict : check.verdict, password);
    }
    authenticate(server, password, false);
    return finish(server.verdict, password);
}
