#include "zepcheck/tls/certificate_verdict.h"

#include <stdio.h>

#include "zepcheck/text/text.h"
#include "zepcheck/tls/certificate_names.h"

namespace {

const size_t kShownName = 200;
const uint32_t kRevocationNotChecked = kTrustRevocationUnknown | kTrustRevocationOffline;

CertificateVerdict refused(const std::string& reason) {
    CertificateVerdict verdict;
    verdict.reason = reason;
    return verdict;
}

std::string quoted(const std::string& text) { return "\"" + printable(text, kShownName) + "\""; }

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
    bool named = certificateNamesHost(host, facts, policy != kCertNameMismatch);
    if (policy == kCryptNoRevocationCheck || policy == kCryptRevocationOffline ||
        (policy == kCertUntrustedRoot && judgement.rootGiven) || policy == kCertNameMismatch) {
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
    if (!named) {
        return refused(nameMismatchReason(host, facts));
    }
    if (chain != 0 || policy != 0) {
        return refused("the platform refused it (chain status " + hex(chain) + ", policy " +
                       hex(policy) + ")");
    }
    CertificateVerdict verdict;
    verdict.accepted = true;
    return verdict;
}

std::string dayOf(const std::string& date) { return date.substr(0, 10); }
