#include "zepcheck/check.h"

#include "host/plugin_host.h"
#include "zepcheck/causes.h"
#include "zepcheck/check_state.h"
#include "zepcheck/handshake_commands.h"
#include "zepcheck/http_steps.h"
#include "zepcheck/report.h"

namespace {

// A call into the module cannot be interrupted: the deadline is looked at before and after.
bool withinDeadline(Check& check, const std::string& what) {
    if (!check.deadline.passed()) {
        return true;
    }
    // The verdict is set here, so a caller that gets false has only to return.
    check.verdict = deadlineVerdict(check, what);
    return false;
}

void handshake(Check& check, Password* password) {
    if (!withinDeadline(check, "the deadline passed before the opening token was made")) {
        return;
    }
    Token negotiate = openHandshake(check.host, check.options, password);
    if (!withinDeadline(check, "the module made the opening token after the deadline")) {
        return;
    }
    if (negotiate.text.empty()) {
        check.verdict = noToken(check, true);
        return;
    }
    std::string challenge = challengeFor(check, negotiate.text);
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
    sendAnswer(check, authenticate.text);
}

const char* identityText(Identity identity) {
    switch (identity) {
        case Identity::LoggedOnSingle:
            return "\"ZEPAUTH_NTLMAUTH\" with the logged-on user";
        case Identity::LoggedOnStaged:
            return "the staged commands with the logged-on user";
        // Serves Identity::Explicit, and ends in "with" because reportStart() appends the account.
        default:
            return "the staged commands with";
    }
}

void reportStart(const Options& options) {
    std::string who = identityText(options.identity);
    if (options.identity == Identity::Explicit) {
        who += " " + accountText(options);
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

// Why the module cannot be used, or the empty text.
std::string unusableModule(const PluginHost& host, const Options& options,
                           const std::string& modulePath) {
    // The table is searched only once the module has loaded; which commands it must have depends
    // on the identity.
    if (!host.ok()) {
        return "cannot load " + modulePath + " as a plug-in: " + host.error();
    }
    std::string missing = missingCommands(host, options.identity);
    return missing.empty() ? "" : "its table has no " + missing + ": not a zepauth module?";
}

// Wipes the password before anything is printed. A new way out of runCheck() must pass through
// here too, or the password would stay in memory.
int finish(const Verdict& verdict, Password* password) {
    wipePassword(password);
    printVerdict(verdict);
    return verdict.exitStatus;
}

}  // namespace

int runCheck(const Options& options, const std::string& modulePath, Connection& connection,
             const Deadline& deadline, Password* password) {
    reportStart(options);
    PluginHost host(modulePath);
    if (host.ok()) {
        reportModule(host, modulePath);
    }
    std::string unusable = unusableModule(host, options, modulePath);
    if (!unusable.empty()) {
        return finish(failure(kExitNoHandshake, "the module cannot be used", unusable), password);
    }
    Check check{options,
                options.proxied ? kProxy : kServer,
                host,
                {connection, deadline},
                deadline,
                {},
                0,
                "",
                password->length == 0};
    if (offersNtlm(check)) {
        handshake(check, password);
        endHandshake(host, options);
    }
    return finish(check.verdict, password);
}
