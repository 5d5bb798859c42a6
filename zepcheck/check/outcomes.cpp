#include "zepcheck/check/outcomes.h"

#include <assert.h>
#include <string.h>

namespace {

#define EXTENDED_PROTECTION                                                                    \
    "; or, since the answer went over TLS, the server requires channel binding (Extended "     \
    "Protection), which zepauth's answers do not carry: the right password is refused then "   \
    "too. Its administrator can tell which from the server's Extended Protection setting (on " \
    "IIS: Windows Authentication, Advanced Settings; \"Required\" refuses such answers, "      \
    "\"Accept\" and \"Off\" take them)"
#define CHECK_THE_ACCOUNT                                                                 \
    "check the password, and whether the account is locked, expired or barred from this " \
    "server; the server's log says which"
#define CHECK_THE_LOGON                                                                       \
    "check that the logged-on user may use this server and that its cached password is "      \
    "current (On Windows, `klist` and `cmdkey /list` show the logon session's credentials); " \
    "or check an account with --user DOMAIN\\user"
#define NTLM_PACKAGE                                                                     \
    "is its NTLM package installed and working? (under Wine it runs Samba's ntlm_auth, " \
    "from the winbind package)"
#define SERVER_OFFERS_NTLM                                                                 \
    "the server must offer NTLM or Negotiate among its authentication providers (on IIS: " \
    "Windows Authentication, Providers)"
// What silence from a plain port may mean, in a verdict and in the note on a slow answer.
#define TLS_PORT_HINT                                                                       \
    "a port that speaks TLS waits for a TLS handshake and sends nothing to plain text: if " \
    "this is one, use {tlsScheme}"
#define PROXY_OFFERS_NTLM                                                                    \
    "the proxy must offer NTLM or Negotiate among its authentication schemes (in Squid: an " \
    "auth_param ntlm or auth_param negotiate line)"
// Some servers' GSS-SPNEGO hands the tokens to Kerberos alone.
#define KERBEROS_ONLY                                                                       \
    "some servers' GSS-SPNEGO takes Kerberos only (Dovecot 2.3's does: its gss-spnego "     \
    "refuses NTLM messages), and zepauth makes NTLM alone: have the server offer NTLM, or " \
    "a GSS-SPNEGO that takes NTLM (Cyrus SASL's with gss-ntlmssp does)"

// Every answer to the type 3 came on the connection of the whole handshake: the verdict says
// which, since NTLM authenticates that connection.
#define STAYED "; the handshake stayed on connection {connection}"

const OutcomeRow kTable[] = {
    {Outcome::Accepted, kExitAccepted, "accepted: {answer}" STAYED, "", ""},

    {Outcome::Refused, kExitRefused, "refused: {answer} after the answer" STAYED,
     "{who} refused the account or password", CHECK_THE_ACCOUNT},
    {Outcome::RefusedOverTls, kExitRefused, "refused: {answer} after the answer" STAYED,
     "{who} refused the account or password", CHECK_THE_ACCOUNT EXTENDED_PROTECTION},
    {Outcome::RefusedLoggedOn, kExitRefused, "refused: {answer} after the answer" STAYED,
     "{who} refused the logged-on user's account or its cached password", CHECK_THE_LOGON},
    {Outcome::RefusedLoggedOnOverTls, kExitRefused, "refused: {answer} after the answer" STAYED,
     "{who} refused the logged-on user's account or its cached password",
     CHECK_THE_LOGON EXTENDED_PROTECTION},
    {Outcome::RefusedWithoutDomain, kExitRefused, "refused: {answer} after the answer" STAYED,
     "{who} refused the account, which was sent without a domain, and its challenge names the "
     "domain {domain}",
     "give the domain: --domain {domain}, or --user {domain}\\{user}"},
    {Outcome::RefusedOtherDomain, kExitRefused, "refused: {answer} after the answer" STAYED,
     "{who} refused the account, and the domain sent, {sent}, is not one that its challenge "
     "names ({named})",
     "give --domain {domain}, or --user {domain}\\{user} (unless {sent} is a domain that "
     "{domain} trusts: then check the password)"},
    {Outcome::ProxyRefused, kExitRefused, "refused: {answer} after the answer" STAYED,
     "the proxy refused the account or password",
     "check the proxy's account: the one given with --user, which the proxy checks against its "
     "own domain or users; the proxy's log says why"},

    {Outcome::UsageError, kExitNoHandshake, "{error} (see --help)", "", ""},
    {Outcome::PasswordNotRead, kExitNoHandshake, "{error}", "", ""},
    {Outcome::ModuleNotLoaded, kExitNoHandshake, "the module cannot be used",
     "cannot load {path} as a plug-in: {error}",
     "give --module the path of the 32-bit zepauth.dll"},
    {Outcome::ModuleNotZepauth, kExitNoHandshake, "the module cannot be used",
     "its table has no {missing}: not a zepauth module?", "give --module the path of zepauth.dll"},

    {Outcome::NoConnection, kExitNoHandshake, "no connection", "{error}",
     "check the URL's host and port, and that the server runs"},
    {Outcome::NoProxyConnection, kExitNoHandshake, "no connection", "{error}",
     "check --proxy (the proxy's host and port) and that the proxy runs"},
    {Outcome::CertificateRefused, kExitNoHandshake, "the server's certificate is refused",
     "{error}", ""},
    {Outcome::TlsFailed, kExitNoHandshake, "no TLS with the server", "{error}", ""},
    {Outcome::TlsClosed, kExitNoHandshake, "no TLS with the server",
     "the server closed the connection during the TLS handshake",
     "is this {tlsPort}, and does it accept this machine's TLS versions?"},
    {Outcome::TlsClosedInTunnel, kExitNoHandshake, "no TLS with the server",
     "the proxy or the server closed the connection inside the proxy's tunnel during the TLS "
     "handshake",
     "the proxy may have ended the tunnel (its log says), or the server does not accept this "
     "machine's TLS versions, or is not TLS at that port"},
    {Outcome::TlsClosedAfterStartTls, kExitNoHandshake, "no TLS with the server",
     "the server closed the connection during the TLS handshake that it had agreed to start",
     "does it accept this machine's TLS versions?"},
    {Outcome::TlsPortSpeaksPlainText, kExitNoHandshake, "no TLS with the server",
     "this port speaks plain text, not TLS", "use {plainScheme} ({error})"},
    {Outcome::PlainTextAfterStartTls, kExitNoHandshake, "no TLS with the server",
     "the server answered in plain text where the TLS it had agreed to start was due ({error})",
     ""},
    {Outcome::TunnelClosed, kExitNoHandshake, "the tunnel did not open",
     "the proxy closed the connection right after its 2xx to the CONNECT", ""},
    {Outcome::TunnelNotClean, kExitNoHandshake, "the tunnel did not open",
     "the proxy sent \"{unasked}\" after its 2xx to the CONNECT, before TLS began: it does not "
     "tunnel",
     ""},
    {Outcome::BytesBeforeTls, kExitNoHandshake,
     "the server sent bytes after its answer to {command}, before TLS began",
     "it sent \"{unasked}\" where the TLS handshake must come first: the session is ended, "
     "since those bytes could be taken as protected",
     ""},

    {Outcome::Deadline, kExitNoHandshake, "the run took longer than --timeout {seconds} s",
     "{what}",
     "the server is stalled or answers too slowly; try again later or with a longer --timeout"},
    {Outcome::DeadlineMaybeTls, kExitNoHandshake, "the run took longer than --timeout {seconds} s",
     "{what}",
     "either " TLS_PORT_HINT "; or the server is stalled: try again later or with a longer "
     "--timeout"},
    {Outcome::ProxyDeadline, kExitNoHandshake, "the run took longer than --timeout {seconds} s",
     "{what}",
     "the proxy {proxy} took the request and did not answer in time: see the proxy's log (it "
     "may be waiting for the server), or try a longer --timeout"},
    {Outcome::Silence, kExitNoHandshake, "no answer", "{error}",
     "the server is stalled or failing: try again later, and see its log"},
    {Outcome::SilenceMaybeTls, kExitNoHandshake, "no answer", "{error}",
     "either the port speaks TLS (a TLS port sends nothing to plain text, and some close the "
     "connection on it): use {tlsScheme}; or the server is stalled or failing: try again "
     "later, and see its log"},
    {Outcome::ProxySilence, kExitNoHandshake, "no answer", "{error}",
     "the proxy {proxy} took the request and gave no answer: see the proxy's log, and check "
     "that --proxy names an HTTP proxy"},

    {Outcome::TlsAnswerOnPlainPort, kExitNoHandshake, "the answer is TLS, not plain text",
     "{error}: this port speaks TLS",
     "use {tlsScheme} ({tlsScheme}HOST:PORT with the same port), or give the server's plain "
     "port"},
    {Outcome::UnreadableHttp, kExitNoHandshake, "the answer is not readable HTTP/1.1",
     "the answer to {action}: {error}", ""},
    {Outcome::CutOff, kExitNoHandshake, "the answer was cut off", "{error}", ""},
    {Outcome::NoLength, kExitNoHandshake, "the answer has no length and never ended", "{error}",
     ""},
    {Outcome::NoAnswer, kExitNoHandshake, "no answer", "{error}", ""},
    {Outcome::ConnectionBroke, kExitNoHandshake, "the connection broke", "{error}", ""},
    {Outcome::Unasked, kExitNoHandshake, "the server sent an answer that nobody asked for",
     "before {action} was sent, {who} sent \"{unasked}\": it does not keep to one answer per "
     "{question}, so no answer on this connection can be trusted",
     ""},
    {Outcome::NotAMailServersLine, kExitNoHandshake, "the answer is not a mail server's", "{error}",
     ""},
    {Outcome::ClosedMidHandshake, kExitNoHandshake, "the connection was closed mid-handshake",
     "{who} closed the connection after its challenge: NTLM needs one keep-alive connection "
     "for the whole handshake",
     "make the server, and any load balancer in front of it, keep connections alive"},
    {Outcome::ClosedInTunnel, kExitNoHandshake, "the connection was closed in the tunnel",
     "{who} closed the connection inside the proxy's tunnel: NTLM needs one keep-alive "
     "connection for the whole handshake",
     ""},

    {Outcome::NoNtlmHeader, kExitNoHandshake, "neither NTLM nor Negotiate offered",
     "the {status} carries no {header} header", SERVER_OFFERS_NTLM},
    {Outcome::NoNtlmOffered, kExitNoHandshake, "neither NTLM nor Negotiate offered",
     "{header} offers {schemes} only", SERVER_OFFERS_NTLM},
    {Outcome::ProxyNoNtlmHeader, kExitNoHandshake, "neither NTLM nor Negotiate offered",
     "the {status} carries no {header} header", PROXY_OFFERS_NTLM},
    {Outcome::ProxyNoNtlmOffered, kExitNoHandshake, "neither NTLM nor Negotiate offered",
     "{header} offers {schemes} only", PROXY_OFFERS_NTLM},
    {Outcome::MailNoNtlmOffered, kExitNoHandshake, "neither NTLM nor GSS-SPNEGO offered",
     "the server offers {offers} (in {place})",
     "it must offer NTLM (or GSS-SPNEGO that takes NTLM) for {protocol}"},
    {Outcome::NoOpeningToken, kExitNoHandshake, "no opening token",
     "the package refused the credential", NTLM_PACKAGE},
    {Outcome::NoOpeningTokenLoggedOn, kExitNoHandshake, "no opening token",
     "the package refused the credential",
     NTLM_PACKAGE " If it is: no logon session or cached credentials for this user? On "
                  "Windows, `klist` and `cmdkey /list` show them; under Wine, `ntlm_auth "
                  "--use-cached-creds` needs winbindd's cached password; or check an account "
                  "with --user DOMAIN\\user"},
    {Outcome::ChallengeWithoutTargetInfo, kExitNoHandshake, "no answer to the challenge",
     "{who}'s challenge carries no target information (no TARGET_INFO flag), without which "
     "this machine's NTLM package made no answer: an NTLMv2 answer needs it",
     "have the server send it (Cyrus SASL's NTLM plugin never does)"},
    {Outcome::UnreadableChallenge, kExitNoHandshake, "no answer to the challenge",
     "the package refused {who}'s challenge: it is not a readable NTLM message ({problem})",
     "the server, or something between it and zepcheck, is broken"},
    {Outcome::NoAnswerToChallengeLoggedOn, kExitNoHandshake, "no answer to the challenge",
     "the package refused {who}'s challenge",
     "no cached password for the logged-on user? On Windows, `klist` and `cmdkey /list` show "
     "the logon session's credentials; under Wine, winbindd must hold the user's password "
     "(`wbinfo --ccache-save`); or check an account with --user DOMAIN\\user"},
    {Outcome::NoAnswerToChallengeEmptyPassword, kExitNoHandshake, "no answer to the challenge",
     "the package refused {who}'s challenge", "the password read from standard input was empty"},
    {Outcome::NoAnswerToChallenge, kExitNoHandshake, "no answer to the challenge",
     "the package refused {who}'s challenge",
     "check the account's form (DOMAIN\\user or user@domain) and its password"},

    {Outcome::NoAuthenticationAsked, kExitOtherStatus,
     "nothing was checked: the URL asks for no authentication",
     "the first answer is {answer}, without a 401 that asks for it",
     "run zepcheck with the URL that the script authenticates to"},
    {Outcome::Redirected, kExitOtherStatus, "the first answer is {answer}",
     "the URL redirects, and no handshake was tried: the script meets the same redirect",
     "check the URL that the script really uses, and run zepcheck with the URL it is sent to"},
    {Outcome::PlainHttpToTlsPort, kExitOtherStatus, "the first answer is {answer}",
     "this port speaks TLS, and the server says that plain HTTP reached it", "use https://"},
    {Outcome::ProxyAsks, kExitOtherStatus, "the first answer is {answer}",
     "a proxy asks for authentication", "check it with --proxy HOST:PORT"},
    {Outcome::ServerAsksBehindProxy, kExitOtherStatus, "the first answer is {answer}",
     "the proxy let the request through and the server asks for authentication itself",
     "check the server without --proxy"},
    {Outcome::AnswerFromUnnamedProxy, kExitOtherStatus, "the first answer is {answer}",
     "the answer came from a proxy, not from the server (it carries a {via} header)",
     "give the proxy with --proxy HOST:PORT and the server's own URL"},
    {Outcome::ProxyGatewayFailed, kExitOtherStatus, "the proxy's own answer is {answer}",
     "the {status} is the proxy's answer, not the server's: the proxy {proxy} could not get an "
     "answer from {server}",
     "check the URL's host and port, and the proxy's log"},
    {Outcome::ProxyUnavailable, kExitOtherStatus, "the proxy's own answer is {answer}",
     "the {status} is the proxy's answer, not the server's: the proxy {proxy} cannot serve the "
     "request now, or cannot reach {server}",
     "see the proxy's log, and try again later"},
    {Outcome::ProxyRefusesRequest, kExitOtherStatus, "the proxy's own answer is {answer}",
     "the {status} is the proxy's answer, not the server's: the proxy refuses to pass this "
     "request on",
     "see the proxy's configuration and its log, and check that --proxy names the right proxy"},
    {Outcome::OtherFirstAnswer, kExitOtherStatus, "the first answer is {answer}",
     "the URL is wrong or the server is failing",
     "open the URL in a browser, or see the server's own log"},
    {Outcome::ConnectWithoutTunnel, kExitOtherStatus,
     "the proxy answered the CONNECT with {status}, not with a tunnel",
     "a proxy opens a tunnel with a 2xx answer only",
     "check the proxy's address and its rules for CONNECT"},
    {Outcome::NoChallenge, kExitOtherStatus,
     "{who} did not answer the opening token with a challenge",
     "{who} answered the negotiate message with {answer}, so the password was never used",
     "check {who}'s NTLM setup: it must answer the negotiate message with a challenge"},
    {Outcome::NoChallengeSpnego, kExitOtherStatus,
     "{who} did not answer the opening token with a challenge",
     "{who} answered the negotiate message under GSS-SPNEGO with {answer}, so the password was "
     "never used",
     KERBEROS_ONLY},
    {Outcome::SpnegoChallenge, kExitOtherStatus,
     "{who} answered the opening token with {token}, not an NTLM challenge",
     "{who} wants Kerberos or SPNEGO under {scheme}, which zepauth does not make (it carries "
     "raw NTLM messages only), so nothing was sent for it and the password was never used",
     "have {who}'s {scheme} take raw NTLM messages, or have it offer NTLM"},
    {Outcome::MechanismRefused, kExitOtherStatus, "the server refused the mechanism: {answer}",
     "the server refused {mechanism} before any token was sent",
     "see the server's log: its {mechanism} mechanism may not be set up"},
    {Outcome::MechanismRefusedSpnego, kExitOtherStatus,
     "the server refused the mechanism: {answer}",
     "the server refused GSS-SPNEGO before any token was sent", KERBEROS_ONLY},
    {Outcome::ServerFailedAfterHandshake, kExitOtherStatus, "the final answer is {answer}" STAYED,
     "the server failed after the handshake", "see its own log"},
    {Outcome::ProxyFailedAfterHandshake, kExitOtherStatus, "the final answer is {answer}" STAYED,
     "the proxy, or the server behind it, failed after the handshake", "see the proxy's log first"},
    {Outcome::OtherFinalAnswer, kExitOtherStatus, "the final answer is {answer}" STAYED,
     "the server answered the handshake with a status that is neither acceptance nor refusal", ""},
    {Outcome::MailOtherAnswer, kExitOtherStatus, "the server answered {what} with {answer}",
     "the server does not take this step as its protocol has it, or it ended the session",
     "see its own log"},
    {Outcome::MailMalformedAnswer, kExitOtherStatus, "the server answered {what} with {answer}",
     "that line is not {protocol}: {form}", "the server, or something between, breaks it"},
    {Outcome::StartTlsRefused, kExitOtherStatus, "the server answered {what} with {answer}",
     "the server offers {command} but would not start TLS: its TLS is not set up (a "
     "certificate and key for it?)",
     "see the server's TLS settings and its log, or use its TLS port with {tlsScheme}"},
};

const size_t kRows = sizeof kTable / sizeof kTable[0];

const char* const kExitMeanings[] = {
    "accepted: the server's success to the answer (type 3) that zepcheck sent: HTTP 2xx or "
    "3xx; IMAP OK, POP3 +OK, SMTP 235",
    "refused: the server or the proxy refused the answer: 401 or 407 after it; IMAP NO, POP3 "
    "-ERR, SMTP 535",
    "the check could not finish: a usage error, the module, no connection, TLS, neither NTLM "
    "nor Negotiate (mail: GSS-SPNEGO) offered, no token, a broken or unasked-for answer, the "
    "deadline",
    "neither accepted nor refused: a URL that asks for no authentication, no challenge to the "
    "opening token, a SPNEGO or Kerberos answer, a refused mechanism, a redirect, any other "
    "status or mail reply",
};

}  // namespace

const OutcomeRow* outcomeTable(size_t* count) {
    *count = kRows;
    return kTable;
}

const OutcomeRow& rowOf(Outcome outcome) {
    size_t index = static_cast<size_t>(outcome);
    assert(index < kRows && kTable[index].outcome == outcome);
    return kTable[index];
}

std::string filled(const char* words, const Facts& facts) {
    std::string text;
    for (const char* at = words; *at != '\0'; ++at) {
        const char* end = *at == '{' ? strchr(at, '}') : nullptr;
        const Fact* fact = nullptr;
        for (size_t i = 0; end != nullptr && i < facts.size() && fact == nullptr; ++i) {
            const char* name = facts[i].name;
            size_t length = static_cast<size_t>(end - at - 1);
            if (strlen(name) == length && strncmp(name, at + 1, length) == 0) {
                fact = &facts[i];
            }
        }
        if (fact == nullptr) {
            text += *at;
            continue;
        }
        text += fact->value;
        at = end;
    }
    return text;
}

Verdict verdictFor(Outcome outcome, const Facts& facts) {
    const OutcomeRow& row = rowOf(outcome);
    Verdict verdict;
    verdict.outcome = outcome;
    verdict.exitStatus = row.exitStatus;
    verdict.summary = filled(row.verdict, facts);
    std::string cause = filled(row.cause, facts);
    std::string fix = filled(row.fix, facts);
    verdict.cause = cause.empty() || fix.empty() ? cause + fix : cause + ": " + fix;
    return verdict;
}

const char* exitMeaning(int exitStatus) {
    return exitStatus >= 0 && exitStatus < 4 ? kExitMeanings[exitStatus] : "";
}

std::string tlsPortHint(const std::string& scheme) {
    return filled(TLS_PORT_HINT, {{"tlsScheme", scheme}});
}
