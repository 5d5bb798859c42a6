#include "zepcheck/check/causes.h"

#include "zepcheck/http/auth_offer.h"
#include "zepcheck/text/text.h"

namespace {

const size_t kShownSchemes = 200;

}  // namespace

Verdict verdictOf(int exitStatus, const std::string& summary, const std::string& cause) {
    Verdict verdict;
    verdict.exitStatus = exitStatus;
    verdict.summary = summary;
    verdict.cause = cause;
    return verdict;
}

Verdict unaskedAnswer(const std::string& who, const std::string& action, const std::string& unasked,
                      const std::string& question) {
    return verdictOf(kExitNoHandshake, "the server sent an answer that nobody asked for",
                     "before " + action + " was sent, " + who + " sent \"" + unasked +
                         "\": it does not keep to one answer per " + question +
                         ", so no answer on this connection can be trusted");
}

std::string tlsPortHint(const Check& check) {
    return "a port that speaks TLS waits for a TLS handshake and sends nothing to plain text: "
           "if this is one, use " +
           std::string(schemeFor(check.options.url.protocol, true));
}

Verdict deadlineVerdict(const Check& check, const std::string& what, bool mayBeTls) {
    std::string limit = std::to_string(check.deadline.seconds());
    std::string cause = mayBeTls ? what + ": either " + tlsPortHint(check) +
                                       "; or the server is stalled: try again later or with a "
                                       "longer --timeout"
                                 : what +
                                       ": the server is stalled or answers too slowly; try "
                                       "again later or with a longer --timeout";
    return verdictOf(kExitNoHandshake, "the run took longer than --timeout " + limit + " s", cause);
}

Verdict silenceVerdict(const Check& check, const std::string& error, bool mayBeTls) {
    std::string stalled = "the server is stalled or failing: try again later, and see its log";
    if (!mayBeTls) {
        return verdictOf(kExitNoHandshake, "no answer", error + ": " + stalled);
    }
    return verdictOf(kExitNoHandshake, "no answer",
                     error +
                         ": either the port speaks TLS (a TLS port sends nothing to plain text, "
                         "and some close the connection on it): use " +
                         std::string(schemeFor(check.options.url.protocol, true)) + "; or " +
                         stalled);
}

Verdict noLengthVerdict(const std::string& error) {
    return verdictOf(kExitNoHandshake, "the answer has no length and never ended", error);
}

Verdict tlsPortVerdict(const Check& check, const std::string& error) {
    std::string scheme = schemeFor(check.options.url.protocol, true);
    return verdictOf(kExitNoHandshake, "the answer is TLS, not plain text",
                     error + ": this port speaks TLS: use " + scheme + " (" + scheme +
                         "HOST:PORT with the same port), or give the server's plain port");
}

std::string proxyConnectionCause(const std::string& error) {
    const std::string connect = "cannot connect to ";
    const std::string resolve = "cannot resolve ";
    std::string said = error;
    if (said.compare(0, connect.size(), connect) == 0) {
        said.insert(connect.size(), "the proxy ");
    } else if (said.compare(0, resolve.size(), resolve) == 0) {
        said.insert(resolve.size(), "the proxy ");
    } else {
        said = "the proxy: " + said;
    }
    return said + ": check --proxy (the proxy's host and port) and that the proxy runs";
}

Verdict redirectedFirstAnswer(const HttpResponse& response) {
    return verdictOf(kExitOtherStatus, "the first answer is " + statusText(response),
                     "the URL redirects, and no handshake was tried: the script meets the same "
                     "redirect. Check the URL that the script really uses, and run zepcheck "
                     "with the URL it is sent to");
}

std::string proxyHeader(const HttpResponse& response) {
    for (const auto& header : response.headers) {
        if (equalsIgnoringCase(header.first, "Via") ||
            startsWithIgnoringCase(header.first, "Proxy-")) {
            return printable(header.first, kShownSchemes);
        }
    }
    return "";
}

namespace {

// A 400 whose words say that plain HTTP reached a TLS port: nginx's "The plain HTTP request
// was sent to HTTPS port", Apache's "You're speaking plain HTTP to an SSL-enabled server port".
bool namesTls(const HttpResponse& response) {
    const char* words[] = {"https", "ssl", "plain http", " tls"};
    for (const char* word : words) {
        if (containsIgnoringCase(response.reason, word) ||
            containsIgnoringCase(response.bodyStart, word)) {
            return true;
        }
    }
    return false;
}

// Through a proxy, whether the answer is the proxy's own: every answer to a CONNECT is; a
// proxy adds Via to what it passes on (RFC 9110 section 7.6.3), so an answer without it did
// not come from the server; Squid marks its own error pages.
bool fromTheProxy(const Check& check, const HttpResponse& response) {
    return check.http->leg == Leg::Connect || (check.http->leg == Leg::ThroughProxy &&
                                               (headerValues(response, "Via").empty() ||
                                                !headerValues(response, "X-Squid-Error").empty()));
}

Verdict proxysOwnAnswer(const HttpResponse& response) {
    std::string what = response.status == 502 || response.status == 504
                           ? "the proxy could not get an answer from the server: check the URL's "
                             "host and port, and the proxy's log"
                           : "the proxy refuses to pass this request on: see the proxy's "
                             "configuration and its log, and check that --proxy names the right "
                             "proxy";
    return verdictOf(kExitOtherStatus, "the proxy's own answer is " + statusText(response),
                     "the " + std::to_string(response.status) +
                         " is the proxy's answer, not the server's: " + what);
}

}  // namespace

Verdict unexpectedFirstAnswer(const Check& check, const HttpResponse& response) {
    bool other = response.status == kServer.refusal || response.status == kProxy.refusal;
    if (!other && fromTheProxy(check, response)) {
        return proxysOwnAnswer(response);
    }
    if (response.status == 400 && !overTls(check) && namesTls(response)) {
        return verdictOf(kExitOtherStatus, "the first answer is " + statusText(response),
                         "this port speaks TLS, and the server says that plain HTTP reached it: "
                         "use https://");
    }
    std::string cause = other ? check.party.otherRefusal : "";
    std::string viaProxy = check.options.proxied ? "" : proxyHeader(response);
    if (!other && !viaProxy.empty()) {
        cause = "the answer came from a proxy, not from the server (it carries a " + viaProxy +
                " header): give the proxy with --proxy HOST:PORT and the server's own URL";
    } else if (!other) {
        cause =
            "the URL is wrong or the server is failing: open the URL in a browser, or see "
            "the server's own log";
    }
    return verdictOf(kExitOtherStatus, "the first answer is " + statusText(response), cause);
}

Verdict noNtlmOffered(const Check& check, const HttpResponse& response) {
    std::string header = check.party.offerHeader;
    std::vector<AuthChallenge> offer = parseChallenges(headerValues(response, header));
    std::string fix = std::string(check.party.who) +
                      " must also offer NTLM among its authentication providers (on IIS: "
                      "Windows Authentication, Providers)";
    if (offer.empty()) {
        return verdictOf(
            kExitNoHandshake, "no NTLM offered",
            "the " + std::to_string(response.status) + " carries no " + header + " header: " + fix);
    }
    return verdictOf(
        kExitNoHandshake, "no NTLM offered",
        header + " offers " + printable(schemeList(offer), kShownSchemes) + " only: " + fix);
}

Verdict noToken(const Check& check, bool opening) {
    const std::string tryAccount = "; or check an account with --user DOMAIN\\user";
    if (opening) {
        return verdictOf(
            kExitNoHandshake, "no opening token",
            loggedOn(check.options)
                ? "the package refused the credential: is its NTLM package installed and "
                  "working? (under Wine it runs Samba's ntlm_auth, from the winbind package) "
                  "If it is: no logon session or cached credentials for this user? On Windows, "
                  "`klist` and `cmdkey /list` show them; under Wine, `ntlm_auth "
                  "--use-cached-creds` needs winbindd's cached password" +
                      tryAccount
                : "the package refused the credential: is its NTLM package installed and "
                  "working? (under Wine it runs Samba's ntlm_auth, from the winbind package)");
    }
    std::string refused = "the package refused " + std::string(check.party.who) + "'s challenge";
    if (check.challengeWithoutTargetInfo) {
        return verdictOf(kExitNoHandshake, "no answer to the challenge",
                         std::string(check.party.who) +
                             "'s challenge carries no target information (no TARGET_INFO flag), "
                             "without which this machine's NTLM package made no answer: an NTLMv2 "
                             "answer needs it; have the server send it (Cyrus SASL's NTLM plugin "
                             "never does)");
    }
    if (!check.challengeProblem.empty()) {
        return verdictOf(kExitNoHandshake, "no answer to the challenge",
                         refused + ": it is not a readable NTLM message (" +
                             check.challengeProblem +
                             "); the server, or something between it and zepcheck, is broken");
    }
    if (loggedOn(check.options)) {
        return verdictOf(kExitNoHandshake, "no answer to the challenge",
                         refused +
                             ": no cached password for the logged-on user? On Windows, "
                             "`klist` and `cmdkey /list` show the logon session's "
                             "credentials; under Wine, winbindd must hold the user's "
                             "password (`wbinfo --ccache-save`)" +
                             tryAccount);
    }
    return verdictOf(
        kExitNoHandshake, "no answer to the challenge",
        refused + (check.emptyPassword ? ": the password read from standard input was empty"
                                       : ": check the account's form (DOMAIN\\user or "
                                         "user@domain) and its password"));
}
