// What one run of the check carries from step to step.
#pragma once

#include <string>

#include "host/plugin_host.h"
#include "zepcheck/check/options.h"
#include "zepcheck/check/party.h"
#include "zepcheck/check/verdict.h"
#include "zepcheck/http/http_exchange.h"
#include "zepcheck/mail/mail_lines.h"
#include "zepcheck/net/deadline.h"
#include "zepcheck/tls/tls_layer.h"

// How the requests reach the party that is asked.
enum class Leg {
    Direct,        // GET to the server, over TLS for an https URL
    ThroughProxy,  // GET of the absolute URL to the proxy, which asks with 407
    Connect,       // CONNECT host:port to the proxy, for an https URL: the tunnel
    Tunnelled,     // GET to the server over TLS inside the proxy's tunnel
};

// One party's handshake: the proxy's, or the server's. An https URL through a proxy has two,
// one after the other on the same connection.
struct Check {
    const Options& options;
    const Party& party;
    PluginHost& host;
    HttpExchange& connection;
    const Deadline& deadline;
    Verdict verdict;
    int handshakeConnection = 0;   // the connection the opening token went on
    std::string challengeProblem;  // why the challenge is not a readable NTLM message
    bool emptyPassword = false;
    Leg leg = Leg::Direct;
    TlsLayer* tls = nullptr;                  // the TLS for https and mail's STARTTLS or TLS
    int finalStatus = 0;                      // the status of the party's last answer
    bool challengeWithoutTargetInfo = false;  // a readable challenge without TARGET_INFO
    bool exchangeOpen = false;  // a mail server waits for the next line of its AUTH exchange
    MailLines* mail = nullptr;  // a mail URL's lines, in place of HTTP's connection
};

// The first leg for these options.
Leg firstLeg(const Options& options);

// Whether the leg's requests go over TLS.
inline bool overTls(const Check& check) {
    return check.leg == Leg::Tunnelled || (check.leg == Leg::Direct && check.options.url.secure);
}
inline bool loggedOn(const Options& options) { return options.identity != Identity::Explicit; }
