#include "zepcheck/cli/command_line.h"

#include <string.h>

#include "zepcheck/check/outcomes.h"
#include "zepcheck/text/text.h"

namespace {

// The width of --help's lines, and where an exit status's meaning goes on after its first line.
const size_t kHelpWidth = 76;
const char kMeaningIndent[] = "     ";

// "  0  accepted: ..." with its words wrapped at kHelpWidth.
std::string exitStatusLines(int status) {
    std::string line = "  " + std::to_string(status) + "  ";
    std::string text;
    const char* at = exitMeaning(status);
    while (*at != '\0') {
        const char* end = strchr(at, ' ');
        std::string word = end == nullptr ? at : std::string(at, end);
        if (line.size() + word.size() > kHelpWidth) {
            text += line.substr(0, line.size() - 1) + "\n";
            line = kMeaningIndent;
        }
        line += word + " ";
        at = end == nullptr ? at + strlen(at) : end + 1;
    }
    return text + line.substr(0, line.size() - 1) + "\n";
}

}  // namespace

const char usageText[] =
    "usage: zepcheck.exe [--user USER [--domain DOMAIN] [--password-encoding ENC]]\n"
    "                    [--staged] [--proxy PROXY] [--scheme SCHEME]\n"
    "                    [--proxy-scheme SCHEME] [--cacert FILE] [--insecure]\n"
    "                    [--timeout SECONDS] [--module PATH] [--verbose] URL\n"
    "\n"
    "Runs one whole NTLM handshake with URL through zepauth.dll, printing each\n"
    "step, and says which step went wrong.\n"
    "\n"
    "  --user USER        the staged commands with this account: user,\n"
    "                     DOMAIN\\user or user@domain; the password is read as\n"
    "                     one line from standard input, or asked for without\n"
    "                     echo at a console. User, domain and password go to\n"
    "                     the module in this machine's ANSI code page, at most\n"
    "                     256, 255 and 256 bytes of it: a character that the\n"
    "                     code page cannot hold is refused, never replaced\n"
    "  --domain DOMAIN    the domain of a bare user name (default: none)\n"
    "  --password-encoding ENC\n"
    "                     how the password line on standard input is written:\n"
    "                     utf-8, or ansi (the ANSI code page); by default UTF-8\n"
    "                     when the line is valid UTF-8, else ANSI. Name it when\n"
    "                     ANSI text is valid UTF-8 too (the bytes C3 A9 are two\n"
    "                     letters of cp1252, or one UTF-8 e-acute). A password\n"
    "                     typed at the console is read as its characters\n"
    "  --staged           the staged commands with the logged-on user (default\n"
    "                     without --user: \"ZEPAUTH_NTLMAUTH\", logged-on user)\n"
    "  --proxy PROXY      send the requests through this proxy, HOST:PORT or\n"
    "                     http://HOST:PORT/, and answer its 407; an https:// URL\n"
    "                     goes through its CONNECT tunnel (not with a mail URL)\n"
    "  --scheme SCHEME    ntlm or negotiate: the HTTP scheme that carries the\n"
    "                     NTLM messages where the server offers both (default:\n"
    "                     ntlm); one that offers only one of them gets that one\n"
    "  --proxy-scheme SCHEME\n"
    "                     the same for the proxy's 407 (default: ntlm)\n"
    "  --cacert FILE      also trust the certificates in FILE (PEM, or one DER\n"
    "                     certificate) as roots, for this run only\n"
    "  --insecure         do not check the server's certificate (a warning says\n"
    "                     so on every run with TLS); not with --cacert\n"
    "  --timeout SECONDS  the longest the whole check may take, 1 to 3600\n"
    "                     (default: 60)\n"
    "  --module PATH      the DLL to check (default: zepauth.dll beside\n"
    "                     zepcheck.exe)\n"
    "  --verbose          also print the tokens and the challenge as Base64\n"
    "  --help, -h, /?     print this\n"
    "\n"
    "URL: http://HOST[:PORT][/PATH][?QUERY] or https://..., where HOST is a name,\n"
    "an IPv4 address or an [IPv6] address and PORT is 1 to 65535 (default: 80,\n"
    "443 for https). PATH and QUERY carry no blanks, control characters or\n"
    "non-ASCII characters: write them percent-encoded (a blank as %20), a\n"
    "non-ASCII character as its UTF-8 bytes (e-acute as %C3%A9). A #fragment\n"
    "is dropped. https:// runs on this machine's own TLS (Schannel), and the\n"
    "server's certificate is checked as this machine checks it.\n"
    "\n"
    "Under Negotiate the same raw NTLM messages go in \"Authorization: Negotiate\"\n"
    "and come back in \"WWW-Authenticate: Negotiate\"; a SPNEGO or Kerberos\n"
    "answer there is named, and nothing is sent for it.\n"
    "\n"
    "Or a mail server: imap://HOST[:PORT] (default 143, AUTHENTICATE NTLM),\n"
    "pop3://HOST[:PORT] (110, AUTH NTLM) or smtp://HOST[:PORT] (25; 587 for\n"
    "submission, AUTH NTLM); a mailbox in the URL is ignored. A server that\n"
    "offers GSS-SPNEGO and not NTLM gets the same NTLM messages under it, and\n"
    "the empty line that it asks for after the last one. STARTTLS (POP3:\n"
    "STLS) is used whenever the server offers it, and the capabilities are asked\n"
    "for again over TLS; without it, a warning says that the tokens travel in\n"
    "the clear. imaps:// (993), pop3s:// (995) and smtps:// (465) run over TLS\n"
    "from the first byte. The certificate is checked as for https://.\n"
    "\n"
    "Warnings and notes go to standard error, the steps and the verdict to\n"
    "standard output.\n"
    "\n";

std::string helpText() {
    std::string text = std::string(usageText) + "Exit status:\n";
    for (int status = kExitAccepted; status <= kExitOtherStatus; ++status) {
        text += exitStatusLines(status);
    }
    return text;
}

namespace {

enum class Option {
    Help,
    Staged,
    Verbose,
    Insecure,
    User,
    Domain,
    PasswordEncoding,
    Proxy,
    Timeout,
    Module,
    CaCert,
    Scheme,
    ProxyScheme
};

struct OptionRow {
    const char* name;
    Option option;
    bool takesValue;
};

const OptionRow kOptions[] = {
    {"--user", Option::User, true},
    {"--domain", Option::Domain, true},
    {"--password-encoding", Option::PasswordEncoding, true},
    {"--staged", Option::Staged, false},
    {"--proxy", Option::Proxy, true},
    {"--timeout", Option::Timeout, true},
    {"--module", Option::Module, true},
    {"--cacert", Option::CaCert, true},
    {"--insecure", Option::Insecure, false},
    {"--verbose", Option::Verbose, false},
    {"--help", Option::Help, false},
    {"-h", Option::Help, false},
    {"/?", Option::Help, false},
    {"--scheme", Option::Scheme, true},
    {"--proxy-scheme", Option::ProxyScheme, true},
};

const unsigned kLongestTimeout = 3600;

// The row of kOptions that arg names, alone or as "--name=value"; null for none.
const OptionRow* findOption(const char* arg) {
    for (const OptionRow& row : kOptions) {
        size_t length = strlen(row.name);
        if (strncmp(arg, row.name, length) == 0 && (arg[length] == '\0' || arg[length] == '=')) {
            return &row;
        }
    }
    return nullptr;
}

// "--name value" or "--name=value"; advances *index past what it used.
bool optionValue(int argc, const char* const* argv, int* index, const OptionRow& row,
                 std::string* value, std::string* error) {
    const char* arg = argv[*index];
    size_t length = strlen(row.name);
    if (arg[length] == '=') {
        *value = arg + length + 1;
    } else if (*index + 1 < argc) {
        *value = argv[++*index];
    } else {
        value->clear();
    }
    if (value->empty()) {
        *error = std::string(row.name) + " needs a value";
        return false;
    }
    return true;
}

bool parseTimeout(const std::string& text, unsigned* seconds, std::string* error) {
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > kLongestTimeout) {
            value = 0;
            break;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value < 1 || value > kLongestTimeout) {
        *error = "--timeout needs a whole number of seconds from 1 to " +
                 std::to_string(kLongestTimeout) + ", not " + inQuotes(text);
        return false;
    }
    *seconds = static_cast<unsigned>(value);
    return true;
}

bool parseEncoding(const std::string& text, PasswordEncoding* encoding, std::string* error) {
    if (equalsIgnoringCase(text, "utf-8") || equalsIgnoringCase(text, "utf8")) {
        *encoding = PasswordEncoding::Utf8;
    } else if (equalsIgnoringCase(text, "ansi")) {
        *encoding = PasswordEncoding::Ansi;
    } else {
        *error = "--password-encoding needs utf-8 or ansi, not " + inQuotes(text);
        return false;
    }
    return true;
}

// "ntlm" or "negotiate", case ignored: the scheme where a party offers both.
bool parseScheme(const char* name, const std::string& text, Scheme* scheme, std::string* error) {
    if (equalsIgnoringCase(text, "ntlm") || equalsIgnoringCase(text, "negotiate")) {
        *scheme = equalsIgnoringCase(text, "ntlm") ? Scheme::Ntlm : Scheme::Negotiate;
        return true;
    }
    *error = std::string(name) + " needs ntlm or negotiate, not " + inQuotes(text);
    return false;
}

bool applyValue(Option option, const std::string& value, Options* options, std::string* error) {
    switch (option) {
        case Option::User:
            options->user = value;
            return true;
        case Option::Domain:
            options->domain = value;
            return true;
        case Option::PasswordEncoding:
            return parseEncoding(value, &options->passwordEncoding, error);
        case Option::Module:
            options->module = value;
            return true;
        case Option::CaCert:
            options->caFile = value;
            return true;
        case Option::Proxy:
            options->proxied = true;
            return parseHostPort(value, &options->proxy, error);
        case Option::Timeout:
            return parseTimeout(value, &options->timeoutSeconds, error);
        case Option::Scheme:
            return parseScheme("--scheme", value, &options->scheme, error);
        case Option::ProxyScheme:
            return parseScheme("--proxy-scheme", value, &options->proxyScheme, error);
        default:
            return true;
    }
}

struct Seen {
    bool staged = false;
    bool domain = false;
    bool encoding = false;
};

bool readOption(int argc, const char* const* argv, int* index, Options* options, Seen* seen,
                std::string* error) {
    const char* arg = argv[*index];
    const OptionRow* row = findOption(arg);
    if (row == nullptr) {
        bool password = strncmp(arg, "--password", 10) == 0 && (arg[10] == '\0' || arg[10] == '=');
        *error = password ? "the password is never an argument: it is read from standard input"
                          : "unknown option " + printable(arg, kShownTextLimit);
        return false;
    }
    if (!row->takesValue) {
        if (arg[strlen(row->name)] == '=') {
            *error = std::string(row->name) + " takes no value";
            return false;
        }
        options->help = options->help || row->option == Option::Help;
        options->verbose = options->verbose || row->option == Option::Verbose;
        options->insecure = options->insecure || row->option == Option::Insecure;
        seen->staged = seen->staged || row->option == Option::Staged;
        return true;
    }
    seen->domain = seen->domain || row->option == Option::Domain;
    seen->encoding = seen->encoding || row->option == Option::PasswordEncoding;
    std::string value;
    return optionValue(argc, argv, index, *row, &value, error) &&
           applyValue(row->option, value, options, error);
}

// A value of --user or --domain that is a URL: the user was left out, and the URL taken for it.
bool looksLikeUrl(const std::string& value) {
    Url url;
    std::string error;
    return value.find("://") != std::string::npos || parseUrl(value, &url, &error);
}

bool accountIsNoUrl(const Options& options, std::string* error) {
    const char* option = looksLikeUrl(options.user)     ? "--user"
                         : looksLikeUrl(options.domain) ? "--domain"
                                                        : nullptr;
    if (option != nullptr) {
        *error = std::string(option) + " " +
                 inQuotes(option[2] == 'u' ? options.user : options.domain) +
                 " looks like the URL: the account was probably left out (--user DOMAIN\\user "
                 "URL)";
        return false;
    }
    return true;
}

// DOMAIN\user into its two parts; user@domain stays whole, the way Windows takes it. Either
// names the domain, so --domain beside it would be a second answer to one question.
bool splitAccount(bool domainGiven, Options* options, std::string* error) {
    size_t slash = options->user.find('\\');
    if (slash != std::string::npos) {
        std::string user = options->user.substr(slash + 1);
        if (domainGiven) {
            *error = "--user DOMAIN\\user and --domain both name the domain: give it once";
            return false;
        }
        if (slash == 0 || user.empty() || user.find('\\') != std::string::npos) {
            *error =
                "--user needs user, DOMAIN\\user or user@domain, not " + inQuotes(options->user);
            return false;
        }
        options->domain = options->user.substr(0, slash);
        options->user = user;
    } else if (options->user.find('@') != std::string::npos && domainGiven) {
        *error = "--user user@domain and --domain both name the domain: give it once";
        return false;
    }
    return true;
}

}  // namespace

bool parseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
    Seen seen;
    for (int i = 1; i < argc; ++i) {
        if ((argv[i][0] == '-' && argv[i][1] != '\0') || strcmp(argv[i], "/?") == 0) {
            if (!readOption(argc, argv, &i, options, &seen, error)) {
                return false;
            }
        } else if (options->urlText.empty()) {
            options->urlText = argv[i];
        } else {
            *error = "one URL only, not also " + inQuotes(argv[i]);
            return false;
        }
    }
    if (options->help) {
        return true;
    }
    if (!accountIsNoUrl(*options, error)) {
        return false;
    }
    if ((seen.domain || seen.encoding) && options->user.empty()) {
        *error = std::string(seen.domain ? "--domain" : "--password-encoding") + " needs --user";
        return false;
    }
    if (!splitAccount(seen.domain, options, error)) {
        return false;
    }
    if (options->insecure && !options->caFile.empty()) {
        *error = "--insecure checks no certificate and --cacert checks it against FILE: give one";
        return false;
    }
    if (options->urlText.empty()) {
        *error = "no URL given";
        return false;
    }
    options->identity = !options->user.empty() ? Identity::Explicit
                        : seen.staged          ? Identity::LoggedOnStaged
                                               : Identity::LoggedOnSingle;
    if (!parseUrl(options->urlText, &options->url, error)) {
        return false;
    }
    if (options->proxied && options->url.protocol != AppProtocol::Http) {
        *error = "--proxy is for web URLs only: zepcheck reaches a mail server directly";
        return false;
    }
    return true;
}

std::vector<std::string> optionNames() {
    std::vector<std::string> names;
    for (const OptionRow& row : kOptions) {
        names.push_back(row.name);
    }
    return names;
}
