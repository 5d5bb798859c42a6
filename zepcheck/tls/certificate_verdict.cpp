#include "zepcheck/tls/certificate_verdict.h"

#include <stdio.h>

#include "zepcheck/text/text.h"
#include "zepcheck/tls/chain_rules.h"

namespace {

const size_t kShownName = 200;
const uint32_t kRevocationNotChecked = kTrustRevocationUnknown | kTrustRevocationOffline;
// What the chain engine says of a pinned certificate for not being a CA (no keyCertSign, no
// basicConstraints CA:TRUE): its own bytes are trusted, not a CA's signature.
const uint32_t kPinSettles = kTrustWrongUsage | kTrustInvalidBasicConstraints;
// Below this an RSA key falls short of what current clients require (NIST SP 800-131A).
const unsigned kStrongRsaBits = 2048;

CertificateVerdict refused(const std::string& reason) {
    CertificateVerdict verdict;
    verdict.reason = reason;
    return verdict;
}

std::string quoted(const std::string& text) { return "\"" + printable(text, kShownName) + "\""; }

bool parseIpv4(const std::string& text, std::string* bytes) {
    std::string parsed;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (at >= text.size() || text[at++] != '.')) {
            return false;
        }
        size_t start = at;
        unsigned value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        }
        if (at == start || value > 255 || (text[start] == '0' && at - start > 1)) {
            return false;
        }
        parsed += static_cast<char>(value);
    }
    if (at != text.size()) {
        return false;
    }
    *bytes = parsed;
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The groups of one side of "::": hex groups of up to four digits separated by ':', the last
// one possibly an IPv4 address (two groups).
bool parseGroups(const std::string& text, bool lastMayBeIpv4, std::string* bytes) {
    bytes->clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(':', at);
        std::string group =
            text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos && lastMayBeIpv4 && group.find('.') != std::string::npos) {
            std::string v4;
            if (!parseIpv4(group, &v4)) {
                return false;
            }
            *bytes += v4;
            return true;
        }
        if (group.empty() || group.size() > 4) {
            return false;
        }
        unsigned value = 0;
        for (char c : group) {
            if (hexValue(c) < 0) {
                return false;
            }
            value = value * 16 + static_cast<unsigned>(hexValue(c));
        }
        *bytes += static_cast<char>(value >> 8);
        *bytes += static_cast<char>(value & 0xff);
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
        if (at == text.size()) {
            return false;  // a trailing single ':'
        }
    }
    return true;
}

bool parseIpv6(const std::string& text, std::string* bytes) {
    size_t gap = text.find("::");
    std::string head, tail;
    if (gap == std::string::npos) {
        if (!parseGroups(text, true, &head) || head.size() != 16) {
            return false;
        }
        *bytes = head;
        return true;
    }
    if (text.find("::", gap + 1) != std::string::npos ||
        !parseGroups(text.substr(0, gap), false, &head) ||
        !parseGroups(text.substr(gap + 2), true, &tail) || head.size() + tail.size() > 14) {
        return false;
    }
    *bytes = head + std::string(16 - head.size() - tail.size(), '\0') + tail;
    return true;
}

bool namedByAddress(const std::string& host, const CertificateFacts& facts) {
    std::string bytes;
    if (!ipLiteralBytes(host, &bytes)) {
        return false;
    }
    for (const std::string& address : facts.ipAddresses) {
        if (address == bytes) {
            return true;
        }
    }
    return false;
}

std::string namesOf(const CertificateFacts& facts) {
    std::string names;
    for (const std::string& name : facts.dnsNames) {
        names += (names.empty() ? "" : ", ") + printable(name, kShownName);
    }
    for (const std::string& address : facts.ipAddresses) {
        names += (names.empty() ? "" : ", ") + addressText(address);
    }
    if (names.empty() && !facts.commonName.empty()) {
        names = printable(facts.commonName, kShownName);
    }
    return names.empty() ? "no name" : names;
}

std::string untrustedReason(const CertificateFacts& facts, const PlatformJudgement& judgement) {
    const std::string fix =
        ": give its CA's certificate with --cacert FILE, or add it to the "
        "machine's trusted root certificates";
    if (facts.selfSigned) {
        return "it is self-signed by " + quoted(facts.subject) +
               ", which this machine does not trust: if it is the right certificate, give it "
               "with --cacert FILE";
    }
    std::string root = judgement.rootSubject.empty() ? facts.issuer : judgement.rootSubject;
    return "it was issued by " + quoted(root) + ", which this machine does not trust" + fix;
}

std::string timeReason(const CertificateFacts& facts, const PlatformJudgement& judgement) {
    if (!judgement.now.empty() && judgement.now < facts.notBefore) {
        return "it is not valid before " + dayOf(facts.notBefore) +
               ": check the clock of this machine and of the server";
    }
    if (!judgement.now.empty() && judgement.now > facts.notAfter) {
        return "it expired on " + dayOf(facts.notAfter) + ": the server needs a new certificate";
    }
    return "a certificate of its chain is outside its dates: the server needs a new chain";
}

std::string nameReason(const std::string& host, const CertificateFacts& facts) {
    return "the certificate names " + namesOf(facts) + ", not " + host +
           ": use a name that it names in the URL, or the server needs a certificate for " + host;
}

// The chain stops at a certificate whose issuer neither the server sent nor this machine has.
// zepcheck fetches no missing certificate (nor do many clients): an intermediate is the
// server's to send.
std::string missingIssuerReason(const CertificateFacts& facts, const PlatformJudgement& judgement) {
    const std::vector<ChainElement>& chain = judgement.chain;
    std::string issuer = judgement.topIssuer.empty() ? facts.issuer : judgement.topIssuer;
    std::string who = "it";
    std::string url;
    if (!chain.empty()) {
        issuer = chain.back().issuer;
        who = elementWho(chain, chain.size() - 1);
        url = chain.back().issuerUrl;
    }
    std::string where =
        url.empty() ? "" : "; its certificate says that it is at " + printable(url, kShownName);
    return who + (who == "it" ? " was" : ", which the server sent, was") + " issued by " +
           quoted(issuer) +
           ", which this machine does not trust: it has no certificate of that CA. If it is "
           "an intermediate CA, the server must send its certificate with its own (zepcheck "
           "fetches no missing certificate" +
           where +
           "); if it is a root CA, give it with --cacert FILE, or add it to the machine's "
           "trusted root certificates";
}

std::string revokedReason(const CertificateFacts& facts, const PlatformJudgement& judgement) {
    const std::vector<ChainElement>& chain = judgement.chain;
    for (size_t i = 1; i < chain.size(); ++i) {
        if ((chain[i].errors & kTrustRevoked) != 0) {
            return elementWho(chain, i) + " has been revoked by its issuer " +
                   quoted(chain[i].issuer) + ": the server needs a chain without it";
        }
    }
    return "it has been revoked by its issuer " + quoted(facts.issuer) +
           ": the server needs a new certificate";
}

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

}  // namespace

uint32_t remainingChainErrors(const PlatformJudgement& judgement) {
    uint32_t settled = kRevocationNotChecked | (judgement.rootGiven ? kTrustUntrustedRoot : 0) |
                       (pinnedForServers(judgement) ? kPinSettles : 0);
    return judgement.chainErrors & ~settled;
}

bool policyIgnoresUnknownCa(const PlatformJudgement& judgement) {
    return judgement.rootGiven && (judgement.chainErrors & kTrustUntrustedRoot) != 0;
}

bool chainNamesRevocationSource(const CertificateFacts& facts, const PlatformJudgement& judgement) {
    const std::vector<ChainElement>& chain = judgement.chain;
    if (chain.empty()) {
        return facts.namesRevocationSource;
    }
    // The root is trusted by being there: its revocation is not checked.
    size_t checked = chain.back().selfSigned ? chain.size() - 1 : chain.size();
    for (size_t i = 0; i < checked; ++i) {
        if (chain[i].namesRevocationSource) {
            return true;
        }
    }
    return false;
}

Revocation revocationOf(const CertificateFacts& facts, const PlatformJudgement& judgement) {
    if (!chainNamesRevocationSource(facts, judgement)) {
        return Revocation::NoSource;
    }
    uint32_t errors = judgement.chainErrors;
    for (const ChainElement& element : judgement.chain) {
        errors |= element.errors;
    }
    return (errors & kRevocationNotChecked) != 0 ? Revocation::Unreachable : Revocation::Checked;
}

CertificateVerdict judgeCertificate(const std::string& host, const CertificateFacts& facts,
                                    const PlatformJudgement& judgement) {
    uint32_t chain = remainingChainErrors(judgement);
    uint32_t policy = judgement.policyError;
    if (policy == kCryptNoRevocationCheck || policy == kCryptRevocationOffline ||
        (policy == kCertUntrustedRoot && judgement.rootGiven) ||
        (policy == kCertNameMismatch && namedByAddress(host, facts)) ||
        (policy == kCertWrongUsage && pinnedForServers(judgement))) {
        policy = 0;
    }
    if ((chain & kTrustRevoked) != 0 || policy == kCryptRevoked || policy == kCertRevokedPolicy) {
        return refused(revokedReason(facts, judgement));
    }
    if ((chain & kTrustBadSignature) != 0 || policy == kTrustBadSignaturePolicy) {
        return refused(
            "its signature, or one in its chain, does not verify: the certificate "
            "was altered or is not from " +
            quoted(facts.issuer));
    }
    if ((chain & kTrustUntrustedRoot) != 0 || policy == kCertUntrustedRoot) {
        return refused(untrustedReason(facts, judgement));
    }
    if ((chain & (kTrustPartialChain | kTrustCyclic)) != 0 || policy == kCertChaining) {
        return refused(missingIssuerReason(facts, judgement));
    }
    if ((chain & kTrustNotTimeValid) != 0 || policy == kCertExpired) {
        return refused(timeReason(facts, judgement));
    }
    std::string rule = pinnedForServers(judgement) ? "" : chainRuleReason(judgement, chain);
    if (!rule.empty()) {
        return refused(rule);
    }
    if ((chain & kTrustWrongUsage) != 0 || policy == kCertWrongUsage) {
        return refused(
            "it is not a certificate for server authentication: the server needs "
            "one that is");
    }
    if (policy == kCertNameMismatch) {
        return refused(nameReason(host, facts));
    }
    if (chain != 0 || policy != 0) {
        return refused("the platform refused it (chain status " + hex(chain) + ", policy " +
                       hex(policy) + ")");
    }
    CertificateVerdict verdict;
    verdict.accepted = true;
    return verdict;
}

CertificateVerdict judgeRevocation(const CertificateFacts& facts,
                                   const PlatformJudgement& judgement) {
    uint32_t errors = judgement.chainErrors;
    for (const ChainElement& element : judgement.chain) {
        errors |= element.errors;
    }
    if ((errors & kTrustRevoked) != 0 || judgement.policyError == kCryptRevoked ||
        judgement.policyError == kCertRevokedPolicy) {
        return refused(revokedReason(facts, judgement));
    }
    CertificateVerdict verdict;
    verdict.accepted = true;
    return verdict;
}

std::string weakSignatureHash(const std::string& signatureAlgorithm) {
    struct WeakHash {
        const char* oid;
        const char* hash;
    };
    static const WeakHash kWeak[] = {
        {"1.2.840.113549.1.1.5", "SHA-1"},  // sha1WithRSAEncryption
        {"1.3.14.3.2.29", "SHA-1"},         // the OIW's sha1WithRSASignature
        {"1.2.840.10045.4.1", "SHA-1"},     // ecdsa-with-SHA1
        {"1.2.840.10040.4.3", "SHA-1"},     // dsa-with-sha1
        {"1.2.840.113549.1.1.4", "MD5"},    // md5WithRSAEncryption
        {"1.2.840.113549.1.1.3", "MD4"},    // md4WithRSAEncryption
        {"1.2.840.113549.1.1.2", "MD2"},    // md2WithRSAEncryption
    };
    for (const WeakHash& weak : kWeak) {
        if (signatureAlgorithm == weak.oid) {
            return weak.hash;
        }
    }
    return "";
}

std::vector<std::string> weaknessesOf(const std::vector<ChainElement>& chain) {
    std::vector<std::string> weaknesses;
    for (size_t i = 0; i < chain.size(); ++i) {
        const ChainElement& element = chain[i];
        std::string who = i == 0 ? "the server's certificate" : elementWho(chain, i);
        if (element.rsaKeyBits != 0 && element.rsaKeyBits < kStrongRsaBits) {
            weaknesses.push_back(who + " has an RSA key of " + std::to_string(element.rsaKeyBits) +
                                 " bits");
        }
        bool ownRoot = i + 1 == chain.size() && element.selfSigned;
        std::string hash = weakSignatureHash(element.signatureAlgorithm);
        if (!hash.empty() && !ownRoot) {
            weaknesses.push_back(who + " is signed with " + hash);
        }
    }
    return weaknesses;
}

bool ipLiteralBytes(const std::string& host, std::string* bytes) {
    if (host.find(':') != std::string::npos) {
        return parseIpv6(host, bytes);
    }
    return parseIpv4(host, bytes);
}

std::string addressText(const std::string& bytes) {
    char text[48];
    if (bytes.size() == 4) {
        snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned char>(bytes[0]),
                 static_cast<unsigned char>(bytes[1]), static_cast<unsigned char>(bytes[2]),
                 static_cast<unsigned char>(bytes[3]));
        return text;
    }
    if (bytes.size() != 16) {
        return "an address of " + std::to_string(bytes.size()) + " bytes";
    }
    unsigned groups[8];
    for (size_t i = 0; i < 8; ++i) {
        groups[i] = static_cast<unsigned>(static_cast<unsigned char>(bytes[2 * i]) << 8 |
                                          static_cast<unsigned char>(bytes[2 * i + 1]));
    }
    // The longest run of two or more zero groups is written "::".
    int runStart = -1, runLength = 0;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0) {
            ++j;
        }
        if (j - i > runLength && j - i > 1) {
            runStart = i;
            runLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string shown;
    for (int i = 0; i < 8; ++i) {
        if (i == runStart) {
            shown += "::";
            i += runLength - 1;
            continue;
        }
        if (!shown.empty() && shown.back() != ':') {
            shown += ":";
        }
        snprintf(text, sizeof text, "%x", groups[i]);
        shown += text;
    }
    return shown;
}

std::string dayOf(const std::string& date) { return date.substr(0, 10); }
