// The client side of the handshake through the module's table, for each identity zepcheck can
// check: the very commands a script runs, each reported with the token it delivered.
#pragma once

#include <string>

#include "host/plugin_host.h"
#include "zepcheck/check/options.h"
#include "zepcheck/check/password.h"

struct Token {
    bool delivered = false;  // the command delivered a value under its name
    std::string text;        // Base64; empty: no token
};

// The commands this identity needs that the table lacks, blank-separated; empty when none.
std::string missingCommands(const PluginHost& host, Identity identity);

// Starts the handshake and returns the opening (type 1) token. The password is wiped once
// the module has taken its copy, unless keepPassword: another handshake needs it after this
// one (the server's after the proxy's).
Token openHandshake(PluginHost& host, const Options& options, Password* password,
                    bool keepPassword = false);

// Answers the server's challenge with the authenticate (type 3) token.
Token answerChallenge(PluginHost& host, const Options& options, const std::string& challenge);

// Releases what the staged commands keep; nothing for "ZEPAUTH_NTLMAUTH".
void endHandshake(PluginHost& host, const Options& options);
