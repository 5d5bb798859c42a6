#include "zepcheck/check/causes.h"

#include "zepcheck/check/verdict.h"
#include "zepcheck/http/auth_offer.h"
#include "zepcheck/text/text.h"

namespace {

const size_t kShownSchemes = 200;

}  // namespace

Outcome deadlineOutcome(const Check& check, bool mayBeTls) {
    if (toProxy(check)) {
        return Outcome::ProxyDeadline;
    }
    return mayBeTls ? Outcome::DeadlineMaybeTls : Outcome::Deadline;
}

Outcome silenceOutcome(const Check& check, bool mayBeTls) {
    if (toProxy(check)) {
        return Outcome::ProxySilence;
    }
    return mayBeTls ? Outcome::SilenceMaybeTls : Outcome::Silence;
}

std::string tlsPortHint(const Check& check) {
    return tlsPortHint(schemeFor(check.options.url.protocol, true));
}

std::string proxyConnectionError(const std::string& error) {
    const std::string connect = "cannot connect to ";
    const std::string resolve = "cannot resolve ";
    std::string said = error;
    if (said.compare(0, connect.size(), connect) == 0) {
        said.insert(connect.size(), "the proxy ");
    } else if (said.compare(0, resolve.size(), resolve) == 0) {
        said.insert(resolve.size(), "the proxy ");
    } else {
        said = "the proxy: " + said;
    }
    return said;
}

void endWithUnasked(Check& check, const std::string& action, const std::string& unasked,
                    const std::string& question) {
    endWith(check, Outcome::Unasked,
            {{"action", action}, {"unasked", unasked}, {"question", question}});
}

std::string proxyHeader(const HttpResponse& response) {
    for (const auto& header : response.headers) {
        if (equalsIgnoringCase(header.first, "Via") ||
            startsWithIgnoringCase(header.first, "Proxy-")) {
            return printable(header.first, kShownSchemes);
        }
    }
    return "";
}

namespace {

// A 400 whose words say that plain HTTP reached a TLS port: nginx's "The plain HTTP request
// was sent to HTTPS port", Apache's "You're speaking plain HTTP to an SSL-enabled server port".
bool namesTls(const HttpResponse& response) {
    const char* words[] = {"https", "ssl", "plain http", " tls"};
    for (const char* word : words) {
        if (containsIgnoringCase(response.reason, word) ||
            containsIgnoringCase(response.bodyStart, word)) {
            return true;
        }
    }
    return false;
}

// A gateway's own failures (RFC 9110 sections 15.6.3 to 15.6.5): through a proxy, these are
// the proxy's words about the server, whatever headers they carry.
bool gatewayFailure(int status) { return status == 502 || status == 503 || status == 504; }

// Through a proxy, whether the answer is the proxy's own: every answer to a CONNECT is; a
// proxy adds Via to what it passes on (RFC 9110 section 7.6.3), so an answer without it did
// not come from the server; Squid marks its own error pages.
bool fromTheProxy(const Check& check, const HttpResponse& response) {
    return check.http->leg == Leg::Connect ||
           (check.http->leg == Leg::ThroughProxy &&
            (gatewayFailure(response.status) || headerValues(response, "Via").empty() ||
             !headerValues(response, "X-Squid-Error").empty()));
}

Outcome proxysOwnAnswer(const HttpResponse& response) {
    if (response.status == 502 || response.status == 504) {
        return Outcome::ProxyGatewayFailed;
    }
    return response.status == 503 ? Outcome::ProxyUnavailable : Outcome::ProxyRefusesRequest;
}

}  // namespace

Outcome unexpectedFirstAnswer(const Check& check, const HttpResponse& response, Facts* facts) {
    facts->push_back({"answer", statusText(response)});
    facts->push_back({"status", std::to_string(response.status)});
    bool otherParty = response.status == kServer.refusal || response.status == kProxy.refusal;
    if (otherParty) {
        return isTheProxy(check.party) ? Outcome::ServerAsksBehindProxy : Outcome::ProxyAsks;
    }
    if (fromTheProxy(check, response)) {
        return proxysOwnAnswer(response);
    }
    if (response.status == 400 && !overTls(check) && namesTls(response)) {
        return Outcome::PlainHttpToTlsPort;
    }
    std::string viaProxy = check.options.proxied ? "" : proxyHeader(response);
    if (!viaProxy.empty()) {
        facts->push_back({"via", viaProxy});
        return Outcome::AnswerFromUnnamedProxy;
    }
    return Outcome::OtherFirstAnswer;
}

Outcome noNtlmOffered(const Check& check, const HttpResponse& response, Facts* facts) {
    std::string header = check.party.offerHeader;
    std::vector<AuthChallenge> offer = parseChallenges(headerValues(response, header));
    bool proxy = isTheProxy(check.party);
    facts->push_back({"header", header});
    facts->push_back({"status", std::to_string(response.status)});
    if (offer.empty()) {
        return proxy ? Outcome::ProxyNoNtlmHeader : Outcome::NoNtlmHeader;
    }
    facts->push_back({"schemes", printable(schemeList(offer), kShownSchemes)});
    return proxy ? Outcome::ProxyNoNtlmOffered : Outcome::NoNtlmOffered;
}

Outcome noOpeningTokenOutcome(const Check& check) {
    return loggedOn(check.options) ? Outcome::NoOpeningTokenLoggedOn : Outcome::NoOpeningToken;
}

bool spnegoChallenge(const Check& check, const NtlmMessage& challenge, Facts* facts) {
    // 0xa1 opens SPNEGO's negTokenResp (RFC 4178, section 4.2.2); 0x60 the GSS-API framing
    // of an initial token (RFC 2743, section 3.1), Kerberos's own or SPNEGO's negTokenInit.
    // An NTLM message begins with "NTLMSSP", and anything else is just unreadable.
    if (!underSpnego(check) || challenge.readable ||
        (challenge.firstByte != 0xa1 && challenge.firstByte != 0x60)) {
        return false;
    }
    facts->push_back({"token", challenge.firstByte == 0xa1
                                   ? "a SPNEGO answer (negTokenResp, DER beginning 0xa1)"
                                   : "a Kerberos or SPNEGO token (GSS-API framing, DER "
                                     "beginning 0x60)"});
    facts->push_back({"scheme", check.scheme});
    return true;
}

Outcome noAnswerOutcome(const Check& check, const NtlmMessage& challenge, Facts* facts) {
    if (challenge.readable && (challenge.flags & kTargetInfoFlag) == 0) {
        return Outcome::ChallengeWithoutTargetInfo;
    }
    if (!challenge.readable) {
        facts->push_back({"problem", describeMessage(challenge)});
        return Outcome::UnreadableChallenge;
    }
    if (loggedOn(check.options)) {
        return Outcome::NoAnswerToChallengeLoggedOn;
    }
    return check.emptyPassword ? Outcome::NoAnswerToChallengeEmptyPassword
                               : Outcome::NoAnswerToChallenge;
}

namespace {

// The domains that the challenge names, as the report shows them: "ZEPTEST, zep.test".
std::string namedDomains(const NtlmMessage& challenge) {
    if (challenge.dnsDomain.empty() ||
        equalsIgnoringCase(challenge.dnsDomain, challenge.netbiosDomain)) {
        return challenge.netbiosDomain;
    }
    return challenge.netbiosDomain.empty() ? challenge.dnsDomain
                                           : challenge.netbiosDomain + ", " + challenge.dnsDomain;
}

// A refusal of an explicit account where the domain sent does not fit what the challenge names.
Outcome domainRefusal(const Options& options, const NtlmMessage& challenge, Facts* facts) {
    std::string domain =
        challenge.netbiosDomain.empty() ? challenge.dnsDomain : challenge.netbiosDomain;
    // user@domain names its domain in the user: no domain of its own to compare.
    if (domain.empty() || options.user.find('@') != std::string::npos) {
        return Outcome::Refused;
    }
    std::string sent = printable(options.domain, kShownTextLimit);
    facts->push_back({"domain", domain});
    facts->push_back({"user", printable(options.user, kShownTextLimit)});
    if (sent.empty()) {
        return Outcome::RefusedWithoutDomain;
    }
    if (equalsIgnoringCase(sent, challenge.netbiosDomain) ||
        equalsIgnoringCase(sent, challenge.dnsDomain)) {
        return Outcome::Refused;
    }
    facts->push_back({"sent", sent});
    facts->push_back({"named", namedDomains(challenge)});
    return Outcome::RefusedOtherDomain;
}

}  // namespace

Outcome refusalOutcome(const Party& party, const Options& options, bool tls,
                       const NtlmMessage& challenge, Facts* facts) {
    if (isTheProxy(party)) {
        return Outcome::ProxyRefused;
    }
    if (loggedOn(options)) {
        return tls ? Outcome::RefusedLoggedOnOverTls : Outcome::RefusedLoggedOn;
    }
    Outcome outcome = domainRefusal(options, challenge, facts);
    return outcome == Outcome::Refused && tls ? Outcome::RefusedOverTls : outcome;
}
