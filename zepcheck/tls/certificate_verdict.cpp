#include "zepcheck/tls/certificate_verdict.h"

#include <stdio.h>

#include "zepcheck/text/text.h"

namespace {

const size_t kShownName = 200;
const uint32_t kRevocationNotChecked = kTrustRevocationUnknown | kTrustRevocationOffline;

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

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

}  // namespace

uint32_t remainingChainErrors(const PlatformJudgement& judgement) {
    uint32_t settled = kRevocationNotChecked | (judgement.rootGiven ? kTrustUntrustedRoot : 0);
    return judgement.chainErrors & ~settled;
}

bool policyIgnoresUnknownCa(const PlatformJudgement& judgement) {
    return judgement.rootGiven && (judgement.chainErrors & kTrustUntrustedRoot) != 0;
}

Revocation revocationOf(const CertificateFacts& facts, const PlatformJudgement& judgement) {
    if (!facts.namesRevocationSource) {
        return Revocation::NoSource;
    }
    return (judgement.chainErrors & kRevocationNotChecked) != 0 ? Revocation::Unknown
                                                                : Revocation::Checked;
}

CertificateVerdict judgeCertificate(const std::string& host, const CertificateFacts& facts,
                                    const PlatformJudgement& judgement) {
    uint32_t chain = remainingChainErrors(judgement);
    uint32_t policy = judgement.policyError;
    if (policy == kCryptNoRevocationCheck || policy == kCryptRevocationOffline ||
        (policy == kCertUntrustedRoot && judgement.rootGiven) ||
        (policy == kCertNameMismatch && namedByAddress(host, facts))) {
        policy = 0;
    }
    if ((chain & kTrustRevoked) != 0 || policy == kCryptRevoked || policy == kCertRevokedPolicy) {
        return refused("it has been revoked by its issuer " + quoted(facts.issuer) +
                       ": the server needs a new certificate");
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
        std::string issuer = judgement.topIssuer.empty() ? facts.issuer : judgement.topIssuer;
        return refused("it was issued by " + quoted(issuer) +
                       ", which this machine does not trust: it has no certificate of that "
                       "CA; give it with --cacert FILE, or add it to the machine's trusted root "
                       "certificates (an intermediate CA the server must send itself)");
    }
    if ((chain & kTrustNotTimeValid) != 0 || policy == kCertExpired) {
        return refused(timeReason(facts, judgement));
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
