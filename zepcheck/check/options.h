// What one run of zepcheck checks: whose credentials, which URL, through which proxy, which
// DLL. The command line fills it in; the check only reads it.
#pragma once

#include <string>

#include "zepcheck/net/url.h"

enum class Identity {
    LoggedOnSingle,  // "ZEPAUTH_NTLMAUTH", the logged-on user
    LoggedOnStaged,  // the staged commands, the logged-on user
    Explicit,        // the staged commands, --user and --domain with a password from stdin
};

// How a password line on standard input is spelled (the console gives characters, not bytes).
enum class PasswordEncoding {
    Detect,  // UTF-8 when the line is valid UTF-8, else the ANSI code page
    Utf8,    // --password-encoding utf-8
    Ansi,    // --password-encoding ansi: the machine's ANSI code page
};

// The HTTP scheme that carries the NTLM messages where a party offers both: NTLM itself, or
// Negotiate, under which the same raw messages go.
enum class Scheme { Ntlm, Negotiate };

struct Options {
    bool help = false;
    Identity identity = Identity::LoggedOnSingle;
    // As the module gets them, in the ANSI code page once the command line has been read (in
    // UTF-8 before): "alice" or "alice@example.test"; the domain from --domain or from
    // --user DOMAIN\user, empty for none.
    std::string user;
    std::string domain;
    PasswordEncoding passwordEncoding = PasswordEncoding::Detect;
    bool proxied = false;
    Endpoint proxy;
    // The two paths, like the account, in the ANSI code page once read: the A entry points open
    // them.
    Scheme scheme = Scheme::Ntlm;       // --scheme: the server's, where it offers both
    Scheme proxyScheme = Scheme::Ntlm;  // --proxy-scheme: the proxy's, where it offers both
    std::string module;                 // empty: zepauth.dll beside the program
    bool verbose = false;
    bool insecure = false;  // --insecure: the server's certificate is not checked
    std::string caFile;     // --cacert FILE: roots trusted for this run besides the machine's
    unsigned timeoutSeconds = 60;  // the whole run, from when the password has been read
    std::string urlText;           // UTF-8
    Url url;
};

// The account as people write it: "DOMAIN\user", or the user alone when there is no domain.
std::string accountText(const Options& options);
