#include "zepcheck/check/handshake_commands.h"

#include <vector>

#include "zepcheck/ntlm/ntlm_message.h"
#include "zepcheck/text/report.h"

namespace {

const char kSingle[] = "ZEPAUTH_NTLMAUTH";

Token tokenDelivered(const PluginHost& host, const std::string& name) {
    Token token;
    for (const Delivery& delivery : host.deliveries()) {
        if (delivery.name == name) {
            token.delivered = true;
            token.text = delivery.value;
        }
    }
    return token;
}

// Runs a command that delivers a token under name, and reports it.
Token runForToken(PluginHost& host, const Options& options, const std::string& shown,
                  const std::string& command, const std::vector<std::string>& args,
                  const std::string& name) {
    host.clearDeliveries();
    host.run(command, args);
    Token token = tokenDelivered(host, name);
    if (!token.delivered) {
        reportStep(shown, "nothing delivered under " + name);
    } else if (token.text.empty()) {
        reportStep(shown, "the empty value: no token");
    } else {
        reportStep(shown, describeMessage(inspectToken(token.text)));
        if (options.verbose) {
            reportBytes(name, token.text);
        }
    }
    return token;
}

void runInit(PluginHost& host, const Options& options, Password* password, bool keepPassword) {
    CommandOutcome outcome;
    if (options.identity == Identity::Explicit) {
        // A raw vector: the password goes to the module from its own block, never copied into
        // a string of ours.
        const char* args[] = {options.user.c_str(), password->text, options.domain.c_str(),
                              nullptr};
        outcome = host.runRaw("ZEPAUTH_INIT", args, 3);
        if (!keepPassword) {
            wipePassword(password);
        }
        reportStep("ZEPAUTH_INIT " + options.user + " <password> " +
                       (options.domain.empty() ? "\"\"" : options.domain),
                   "\"" + outcome.result + "\"");
    } else {
        outcome = host.run("ZEPAUTH_INIT", {});
        reportStep("ZEPAUTH_INIT", "\"" + outcome.result + "\"");
    }
}

}  // namespace

std::string missingCommands(const PluginHost& host, Identity identity) {
    std::vector<const char*> needed = {kSingle};
    if (identity != Identity::LoggedOnSingle) {
        needed = {"ZEPAUTH_INIT", "ZEPAUTH_FIRSTTOKEN", "ZEPAUTH_SECONDTOKEN", "ZEPAUTH_SHUTDOWN"};
    }
    std::string missing;
    for (const char* command : needed) {
        if (host.findCommand(command) == nullptr) {
            missing += (missing.empty() ? "" : " ") + std::string(command);
        }
    }
    return missing;
}

Token openHandshake(PluginHost& host, const Options& options, Password* password,
                    bool keepPassword) {
    if (options.identity == Identity::LoggedOnSingle) {
        return runForToken(host, options, "ZEPAUTH_NTLMAUTH token", kSingle, {"token"}, "token");
    }
    runInit(host, options, password, keepPassword);
    return runForToken(host, options, "ZEPAUTH_FIRSTTOKEN negotiate", "ZEPAUTH_FIRSTTOKEN",
                       {"negotiate"}, "negotiate");
}

Token answerChallenge(PluginHost& host, const Options& options, const std::string& challenge) {
    if (options.identity == Identity::LoggedOnSingle) {
        return runForToken(host, options, "ZEPAUTH_NTLMAUTH token \"\" \"\" \"\" <challenge>",
                           kSingle, {"token", "", "", "", challenge}, "token");
    }
    return runForToken(host, options, "ZEPAUTH_SECONDTOKEN <challenge> \"\" authenticate",
                       "ZEPAUTH_SECONDTOKEN", {challenge, "", "authenticate"}, "authenticate");
}

void endHandshake(PluginHost& host, const Options& options) {
    if (options.identity != Identity::LoggedOnSingle) {
        CommandOutcome outcome = host.run("ZEPAUTH_SHUTDOWN", {});
        reportStep("ZEPAUTH_SHUTDOWN", "\"" + outcome.result + "\"");
    }
}
