// What one run of the check carries from step to step.
#pragma once

#include <string>

#include "host/plugin_host.h"
#include "zepcheck/deadline.h"
#include "zepcheck/http_connection.h"
#include "zepcheck/options.h"
#include "zepcheck/party.h"
#include "zepcheck/verdict.h"

struct Check {
    const Options& options;
    const Party& party;
    PluginHost& host;
    HttpConnection connection;
    const Deadline& deadline;
    Verdict verdict;
    int handshakeConnection = 0;   // the connection the opening token went on
    std::string challengeProblem;  // why the challenge is not a readable NTLM message
    bool emptyPassword = false;
};

inline bool loggedOn(const Options& options) { return options.identity != Identity::Explicit; }
