#include "zepcheck/check/causes.h"

#include "zepcheck/http/auth_offer.h"
#include "zepcheck/text/text.h"

namespace {

const size_t kShownSchemes = 200;

}  // namespace

Verdict failure(int exitStatus, const std::string& summary, const std::string& cause) {
    Verdict verdict;
    verdict.exitStatus = exitStatus;
    verdict.summary = summary;
    verdict.cause = cause;
    return verdict;
}

Verdict unaskedAnswer(const std::string& who, const std::string& action, const std::string& unasked,
                      const std::string& question) {
    return failure(kExitNoHandshake, "the server sent an answer that nobody asked for",
                   "before " + action + " was sent, " + who + " sent \"" + unasked +
                       "\": it does not keep to one answer per " + question +
                       ", so no answer on this connection can be trusted");
}

Verdict deadlineVerdict(const Check& check, const std::string& what) {
    std::string limit = std::to_string(check.deadline.seconds());
    return failure(kExitNoHandshake, "the run took longer than --timeout " + limit + " s",
                   what +
                       ": the server is stalled or answers too slowly; try again later or "
                       "with a longer --timeout");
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

Verdict unexpectedFirstAnswer(const Check& check, const HttpResponse& response) {
    bool other = response.status == kServer.refusal || response.status == kProxy.refusal;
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
    return failure(kExitOtherStatus, "the first answer is " + statusText(response), cause);
}

Verdict noNtlmOffered(const Check& check, const HttpResponse& response) {
    std::string header = check.party.offerHeader;
    std::vector<AuthChallenge> offer = parseChallenges(headerValues(response, header));
    std::string fix = std::string(check.party.who) +
                      " must also offer NTLM among its authentication providers (on IIS: "
                      "Windows Authentication, Providers)";
    if (offer.empty()) {
        return failure(
            kExitNoHandshake, "no NTLM offered",
            "the " + std::to_string(response.status) + " carries no " + header + " header: " + fix);
    }
    return failure(
        kExitNoHandshake, "no NTLM offered",
        header + " offers " + printable(schemeList(offer), kShownSchemes) + " only: " + fix);
}

Verdict noToken(const Check& check, bool opening) {
    const std::string tryAccount = "; or check an account with --user DOMAIN\\user";
    if (opening) {
        return failure(
            kExitNoHandshake, "no opening token",
            loggedOn(check.options)
                ? "the package refused the credential: no logon session or cached credentials "
                  "for this user? On Windows, `klist` and `cmdkey /list` show them; under Wine, "
                  "`ntlm_auth --use-cached-creds` needs winbindd's cached password" +
                      tryAccount
                : "the package refused the credential: is its NTLM package installed and "
                  "working? (under Wine it runs Samba's ntlm_auth, from the winbind package)");
    }
    std::string refused = "the package refused " + std::string(check.party.who) + "'s challenge";
    if (check.challengeWithoutTargetInfo) {
        return failure(kExitNoHandshake, "no answer to the challenge",
                       std::string(check.party.who) +
                           "'s challenge carries no target information (no TARGET_INFO flag), "
                           "without which this machine's NTLM package made no answer: an NTLMv2 "
                           "answer needs it; have the server send it (Cyrus SASL's NTLM plugin "
                           "never does)");
    }
    if (!check.challengeProblem.empty()) {
        return failure(kExitNoHandshake, "no answer to the challenge",
                       refused + ": it is not a readable NTLM message (" + check.challengeProblem +
                           "); the server, or something between it and zepcheck, is broken");
    }
    if (loggedOn(check.options)) {
        return failure(kExitNoHandshake, "no answer to the challenge",
                       refused +
                           ": no cached password for the logged-on user? On Windows, "
                           "`klist` and `cmdkey /list` show the logon session's "
                           "credentials; under Wine, winbindd must hold the user's "
                           "password (`wbinfo --ccache-save`)" +
                           tryAccount);
    }
    return failure(
        kExitNoHandshake, "no answer to the challenge",
        refused + (check.emptyPassword ? ": the password read from standard input was empty"
                                       : ": check the account's form (DOMAIN\\user or "
                                         "user@domain) and its password"));
}
