#include "zepcheck/options.h"

#include <string.h>

const char usageText[] =
    "usage: zepcheck.exe [--user USER [--domain DOMAIN]] [--staged] [--proxy HOST:PORT]\n"
    "                    [--module PATH] [--verbose] URL\n"
    "\n"
    "Runs one whole NTLM handshake with URL through zepauth.dll, printing each step, and\n"
    "says which step went wrong.\n"
    "\n"
    "  --user USER      the staged commands with this account; the password is read as one\n"
    "                   line from standard input, or asked for without echo at a console\n"
    "  --domain DOMAIN  the account's domain (default: none)\n"
    "  --staged         the staged commands with the logged-on user (default without\n"
    "                   --user: \"ZEPAUTH_NTLMAUTH\" with the logged-on user)\n"
    "  --proxy HOST:PORT  send the request through this proxy and answer its 407\n"
    "  --module PATH    the DLL to check (default: zepauth.dll beside zepcheck.exe)\n"
    "  --verbose        also print the tokens and the challenge as Base64\n"
    "  --help           print this\n"
    "\n"
    "Exit status: 0 accepted (2xx or 3xx), 1 refused (401 or 407 after the answer),\n"
    "2 no token, no NTLM offered, no connection or a usage error, 3 any other status.\n";

// Joins again what splitAccount took apart: "CORP\anna" with a domain, "anna" without one, and
// user@domain unchanged.
std::string accountText(const Options& options) {
    return (options.domain.empty() ? "" : options.domain + "\\") + options.user;
}

namespace {

// "--name value" or "--name=value"; advances *index past what it used.
bool optionValue(int argc, const char* const* argv, int* index, const char* name,
                 std::string* value, std::string* error) {
    const char* arg = argv[*index];
    size_t length = strlen(name);
    if (arg[length] == '=') {
        *value = arg + length + 1;
    } else if (*index + 1 < argc) {
        *value = argv[++*index];
    } else {
        *error = std::string(name) + " needs a value";
        return false;
    }
    if (value->empty()) {
        *error = std::string(name) + " needs a value";
        return false;
    }
    return true;
}

bool isOption(const char* arg, const char* name) {
    size_t length = strlen(name);
    return strncmp(arg, name, length) == 0 && (arg[length] == '\0' || arg[length] == '=');
}

bool readOption(int argc, const char* const* argv, int* index, Options* options, bool* staged,
                std::string* error) {
    const char* arg = argv[*index];
    std::string proxy;
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "/?") == 0) {
        options->help = true;
    } else if (strcmp(arg, "--staged") == 0) {
        *staged = true;
    } else if (strcmp(arg, "--verbose") == 0) {
        options->verbose = true;
    } else if (isOption(arg, "--user")) {
        return optionValue(argc, argv, index, "--user", &options->user, error);
    } else if (isOption(arg, "--domain")) {
        return optionValue(argc, argv, index, "--domain", &options->domain, error);
    } else if (isOption(arg, "--module")) {
        return optionValue(argc, argv, index, "--module", &options->module, error);
    } else if (isOption(arg, "--proxy")) {
        options->proxied = true;
        return optionValue(argc, argv, index, "--proxy", &proxy, error) &&
               parseHostPort(proxy, &options->proxy, error);
    } else if (isOption(arg, "--password")) {
        *error = "the password is never an argument: it is read from standard input";
        return false;
    } else {
        *error = std::string("unknown option ") + arg;
        return false;
    }
    return true;
}

}  // namespace

bool parseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
    bool staged = false;
    bool haveDomain = false;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            haveDomain = haveDomain || isOption(argv[i], "--domain");
            if (!readOption(argc, argv, &i, options, &staged, error)) {
                return false;
            }
        } else if (options->urlText.empty()) {
            options->urlText = argv[i];
        } else {
            *error = "one URL only, not also \"" + std::string(argv[i]) + "\"";
            return false;
        }
    }
    if (options->help) {
        return true;
    }
    if (haveDomain && options->user.empty()) {
        *error = "--domain needs --user";
        return false;
    }
    if (options->urlText.empty()) {
        *error = "no URL given";
        return false;
    }
    options->identity = !options->user.empty() ? Identity::Explicit
                        : staged               ? Identity::LoggedOnStaged
                                               : Identity::LoggedOnSingle;
    return parseUrl(options->urlText, &options->url, error);
}
