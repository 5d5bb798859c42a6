// What one run of the check carries from step to step.
#pragma once

#include <string>

#include "host/plugin_host.h"
#include "zepcheck/check/options.h"
#include "zepcheck/check/outcomes.h"
#include "zepcheck/check/party.h"
#include "zepcheck/http/http_exchange.h"
#include "zepcheck/mail/mail_lines.h"
#include "zepcheck/mail/sasl_mechanism.h"
#include "zepcheck/net/deadline.h"
#include "zepcheck/tls/tls_layer.h"

// How the requests reach the party that is asked.
enum class Leg {
    Direct,        // GET to the server, over TLS for an https URL
    ThroughProxy,  // GET of the absolute URL to the proxy, which asks with 407
    Connect,       // CONNECT host:port to the proxy, for an https URL: the tunnel
    Tunnelled,     // GET to the server over TLS inside the proxy's tunnel
};

// What the HTTP steps alone carry: the requests and answers on one connection, and the leg
// they run on.
struct HttpCarriage {
    HttpExchange& exchange;
    Leg leg;
};

// What the mail steps alone carry: the server's lines, and whether its AUTH exchange waits
// for the next one.
struct MailCarriage {
    MailLines& lines;
    bool exchangeOpen = false;
    const SaslMechanism* mechanism = nullptr;  // the one chosen among those offered
};

// What the peer said to the answer (type 3): success or refusal, with what it said as the
// report shows it; or neither, and the carrier has ended the check in its own outcome.
enum class FinalAnswer { Ended, Success, Refusal };

struct Answered {
    FinalAnswer kind = FinalAnswer::Ended;
    std::string answer;  // "200 OK \"welcome\"", "401", "\"A2 OK Logged in\""
};

// One party's handshake: the proxy's, or the server's. An https URL through a proxy has two,
// one after the other on the same connection. Every carrier shares what is here; exactly one
// of http and mail is set, the carrier's own.
struct Check {
    const Options& options;
    const Party& party;
    PluginHost& host;
    const Deadline& deadline;
    TlsLayer& tls;  // the TLS for https and mail's STARTTLS or TLS (a null one: none here)
    bool emptyPassword;
    HttpCarriage* http = nullptr;
    MailCarriage* mail = nullptr;
    Verdict verdict{};
    bool over = false;            // the check has ended in verdict
    int handshakeConnection = 0;  // the connection the opening token went on
    int finalStatus = 0;          // the status of the party's last answer
    // What carries the tokens, as the party names it: the HTTP scheme ("NTLM", "Negotiate") or
    // the SASL mechanism ("NTLM", "GSS-SPNEGO"); the same raw NTLM messages go under each.
    std::string scheme = "NTLM";
    std::string finalAnswer{};  // that answer as a verdict shows it
};

// Ends the check in the table's row for outcome: the verdict, its words filled with facts and
// with what every row may name of the check itself ({who}, {tlsScheme}, {plainScheme},
// {seconds}, {proxy}, {server}).
void endWith(Check& check, Outcome outcome, Facts facts = {});

// The first leg for these options.
Leg firstLeg(const Options& options);

// Whether the requests run inside a proxy's tunnel (HTTP only: a mail URL has no proxy).
inline bool inTunnel(const Check& check) {
    return check.http != nullptr && check.http->leg == Leg::Tunnelled;
}

// Whether the HTTP leg's requests go over TLS (never for a mail check).
inline bool overTls(const Check& check) {
    if (check.http == nullptr) {
        return false;
    }
    Leg leg = check.http->leg;
    return leg == Leg::Tunnelled || (leg == Leg::Direct && check.options.url.secure);
}

// Whether the HTTP requests go to the proxy itself: a GET through it, or its CONNECT.
inline bool toProxy(const Check& check) {
    return check.http != nullptr &&
           (check.http->leg == Leg::ThroughProxy || check.http->leg == Leg::Connect);
}
// Whether the tokens go under Negotiate or GSS-SPNEGO, whose peer may answer with SPNEGO or
// Kerberos instead of NTLM.
inline bool underSpnego(const Check& check) { return check.scheme != "NTLM"; }

inline bool loggedOn(const Options& options) { return options.identity != Identity::Explicit; }
