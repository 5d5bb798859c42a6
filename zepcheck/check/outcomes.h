// Every way a run of zepcheck can end, in one table: each row's exit status, its verdict
// words, its likely cause and its fix (what the user changes). The steps report what happened
// as an Outcome and the facts that fill the row's words; only this table picks an exit status
// or words a verdict, so that exit 0 comes from one row alone: the server's own success to the
// answer (type 3) that zepcheck sent.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

enum ExitStatus {
    kExitAccepted = 0,     // the server's success to the answer (type 3) that zepcheck sent
    kExitRefused = 1,      // the server or the proxy refused the answer
    kExitNoHandshake = 2,  // the check could not finish: usage, module, connection, TLS, framing
    kExitOtherStatus = 3,  // the server answered, but with neither success nor refusal
};

enum class Outcome {
    // exit 0
    Accepted,
    // exit 1: the answer (type 3) refused
    Refused,
    RefusedOverTls,
    RefusedLoggedOn,
    RefusedLoggedOnOverTls,
    RefusedWithoutDomain,
    RefusedOtherDomain,
    ProxyRefused,
    // exit 2: before the check could start
    UsageError,
    PasswordNotRead,
    ModuleNotLoaded,
    ModuleNotZepauth,
    // exit 2: the connection and TLS
    NoConnection,
    NoProxyConnection,
    CertificateRefused,
    TlsFailed,
    TlsClosed,
    TlsClosedInTunnel,
    TlsClosedAfterStartTls,
    TlsPortSpeaksPlainText,
    PlainTextAfterStartTls,
    TunnelClosed,
    TunnelNotClean,
    BytesBeforeTls,
    // exit 2: waits
    Deadline,
    DeadlineMaybeTls,
    ProxyDeadline,
    Silence,
    SilenceMaybeTls,
    ProxySilence,
    // exit 2: what the server sent
    TlsAnswerOnPlainPort,
    UnreadableHttp,
    CutOff,
    NoLength,
    NoAnswer,
    ConnectionBroke,
    Unasked,
    NotAMailServersLine,
    ClosedMidHandshake,
    ClosedInTunnel,
    // exit 2: the handshake itself
    NoNtlmHeader,
    NoNtlmOffered,
    ProxyNoNtlmHeader,
    ProxyNoNtlmOffered,
    MailNoNtlmOffered,
    NoOpeningToken,
    NoOpeningTokenLoggedOn,
    ChallengeWithoutTargetInfo,
    UnreadableChallenge,
    NoAnswerToChallengeLoggedOn,
    NoAnswerToChallengeEmptyPassword,
    NoAnswerToChallenge,
    // exit 3: answers that are neither success nor refusal
    NoAuthenticationAsked,
    Redirected,
    PlainHttpToTlsPort,
    ProxyAsks,
    ServerAsksBehindProxy,
    AnswerFromUnnamedProxy,
    ProxyGatewayFailed,
    ProxyUnavailable,
    ProxyRefusesRequest,
    OtherFirstAnswer,
    ConnectWithoutTunnel,
    NoChallenge,
    NoChallengeSpnego,
    SpnegoChallenge,
    MechanismRefused,
    MechanismRefusedSpnego,
    ServerFailedAfterHandshake,
    ProxyFailedAfterHandshake,
    OtherFinalAnswer,
    MailOtherAnswer,
    MailMalformedAnswer,
    StartTlsRefused,
};

// One row of the table. Its texts name facts in braces, "{answer}", which the step that ends
// the run gives (Facts); a row with no cause or no fix has "".
struct OutcomeRow {
    Outcome outcome;
    int exitStatus;
    const char* verdict;
    const char* cause;
    const char* fix;
};

// The table itself, every row in the order of Outcome.
const OutcomeRow* outcomeTable(size_t* count);

const OutcomeRow& rowOf(Outcome outcome);

// The facts that fill a row's words: what the server said, what was sent, who was asked.
struct Fact {
    const char* name;
    std::string value;
};
using Facts = std::vector<Fact>;

// How a check ends: its outcome, its exit status, the verdict line and, where the row has one,
// its likely cause and fix joined in one line.
struct Verdict {
    Outcome outcome = Outcome::NoAnswer;
    int exitStatus = kExitNoHandshake;
    std::string summary;
    std::string cause;  // empty when the row has neither a cause nor a fix
};

// The row's words with facts filled in; a name that facts lacks stays in its braces, which
// the table's own test catches.
std::string filled(const char* words, const Facts& facts);

Verdict verdictFor(Outcome outcome, const Facts& facts);

// What each exit status means, as --help, the README and the reference say it.
const char* exitMeaning(int exitStatus);

// The note on a slow first answer from a plain port: it may be a TLS port (scheme: the
// URL's scheme with TLS).
std::string tlsPortHint(const std::string& scheme);
