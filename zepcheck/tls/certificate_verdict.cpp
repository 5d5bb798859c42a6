/*
 * Turns the platform's error bits and policy result into an accepted or refused verdict with a
 * reason in words. judgeCertificate() first drops the objections that this run settles, then tests
 * the remaining ones in a fixed order, so that the first match chooses the reason when several
 * apply. judgeRevocation() and revocationOf() read the judgement of a separate revocation check,
 * and there the unmasked bits of the chain and its elements count together. Nothing is kept
 * between calls: each result depends on the arguments alone.
 */
#include "zepcheck/tls/certificate_verdict.h"

#include <stdio.h>

#include "zepcheck/text/text.h"
#include "zepcheck/tls/certificate_names.h"
#include "zepcheck/tls/chain_rules.h"

namespace {

const uint32_t kRevocationNotChecked = kTrustRevocationUnknown | kTrustRevocationOffline;
// What the chain engine says of a pinned certificate for not being a CA (no keyCertSign, no
// basicConstraints CA:TRUE): its own bytes are trusted, not a CA's signature.
const uint32_t kPinSettles = kTrustWrongUsage | kTrustInvalidBasicConstraints;
// Below this an RSA key falls short of what current clients require (NIST SP 800-131A).
const unsigned kStrongRsaBits = 2048;

// accepted keeps its default of false, so a verdict made here is a refusal whatever the reason
// says.
CertificateVerdict refused(const std::string& reason) {
    CertificateVerdict verdict;
    verdict.reason = reason;
    return verdict;
}

std::string untrustedReason(const CertificateFacts& facts, const PlatformJudgement& judgement) {
    const std::string fix =
        ": give its CA's certificate with --cacert FILE, or add it to the "
        "machine's trusted root certificates";
    if (facts.selfSigned) {
        return "it is self-signed by " + inQuotes(facts.subject) +
               ", which this machine does not trust: if it is the right certificate, give it "
               "with --cacert FILE";
    }
    // Without a root subject from the platform, the issuer in the server's own certificate is the
    // best name at hand.
    std::string root = judgement.rootSubject.empty() ? facts.issuer : judgement.rootSubject;
    return "it was issued by " + inQuotes(root) + ", which this machine does not trust" + fix;
}

// Dates are compared as texts, which works because their fields have fixed widths and run from
// year to second: "2024-09-30 23:59:59" sorts before "2024-10-01 00:00:00". An empty now skips
// both comparisons. The last sentence is also the answer when the server's certificate is within
// its own dates, so the fault lies elsewhere in the chain.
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

// The chain stops at a certificate whose issuer neither the server sent nor this machine has.
// zepcheck fetches no missing certificate (nor do many clients): an intermediate is the
// server's to send.
std::string missingIssuerReason(const CertificateFacts& facts, const PlatformJudgement& judgement) {
    const std::vector<ChainElement>& chain = judgement.chain;
    std::string issuer = judgement.topIssuer.empty() ? facts.issuer : judgement.topIssuer;
    std::string who = "it";
    std::string url;
    // The chain's last element is where building stopped, so its issuer is the missing one and
    // replaces the fallback taken from topIssuer or facts. The same element may carry the URL
    // shown as a hint.
    if (!chain.empty()) {
        issuer = chain.back().issuer;
        who = elementWho(chain, chain.size() - 1);
        url = chain.back().issuerUrl;
    }
    std::string where =
        url.empty() ? "" : "; its certificate says that it is at " + printable(url, kShownName);
    return who + (who == "it" ? " was" : ", which the server sent, was") + " issued by " +
           inQuotes(issuer) +
           ", which this machine does not trust: it has no certificate of that CA. If it is "
           "an intermediate CA, the server must send its certificate with its own (zepcheck "
           "fetches no missing certificate" +
           where +
           "); if it is a root CA, give it with --cacert FILE, or add it to the machine's "
           "trusted root certificates";
}

std::string revokedReason(const CertificateFacts& facts, const PlatformJudgement& judgement) {
    const std::vector<ChainElement>& chain = judgement.chain;
    // Starts at 1 because the server's own certificate has the wording after the loop. That
    // wording also serves when the revocation shows only in the chain's bits or the policy result
    // and no element carries it. Of several revoked issuers, the one nearest the server is named.
    for (size_t i = 1; i < chain.size(); ++i) {
        if ((chain[i].errors & kTrustRevoked) != 0) {
            return elementWho(chain, i) + " has been revoked by its issuer " +
                   inQuotes(chain[i].issuer) + ": the server needs a chain without it";
        }
    }
    return "it has been revoked by its issuer " + inQuotes(facts.issuer) +
           ": the server needs a new certificate";
}

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

}  // namespace

uint32_t remainingChainErrors(const PlatformJudgement& judgement) {
    // Example: chain errors 0x01000060 hold revocation offline, revocation unknown and untrusted
    // root. With rootGiven all three are settled and 0 remains; without it 0x00000020 remains and
    // the certificate is refused as untrusted.
    uint32_t settled = kRevocationNotChecked | (judgement.rootGiven ? kTrustUntrustedRoot : 0) |
                       (pinnedForServers(judgement) ? kPinSettles : 0);
    return judgement.chainErrors & ~settled;
}

bool policyIgnoresUnknownCa(const PlatformJudgement& judgement) {
    return judgement.rootGiven && (judgement.chainErrors & kTrustUntrustedRoot) != 0;
}

bool chainNamesRevocationSource(const CertificateFacts& facts, const PlatformJudgement& judgement) {
    const std::vector<ChainElement>& chain = judgement.chain;
    // Without chain elements only the server's certificate can answer.
    if (chain.empty()) {
        return facts.namesRevocationSource;
    }
    // The root is trusted by being there: its revocation is not checked.
    size_t checked = chain.back().selfSigned ? chain.size() - 1 : chain.size();
    // A partial chain ends in a certificate that is not self-signed, so that one is looked at too.
    // A lone self-signed certificate leaves nothing to look at, and the answer is false.
    for (size_t i = 0; i < checked; ++i) {
        if (chain[i].namesRevocationSource) {
            return true;
        }
    }
    return false;
}

Revocation revocationOf(const CertificateFacts& facts, const PlatformJudgement& judgement) {
    // Asked before the error bits, so that a chain naming no source is reported as NoSource even
    // when the engine set the "revocation unknown" bit.
    if (!chainNamesRevocationSource(facts, judgement)) {
        return Revocation::NoSource;
    }
    uint32_t errors = judgement.chainErrors | elementErrors(judgement.chain);
    // Checked means only that neither "not checked" bit is set; the revoked bit is not looked at
    // here but in judgeRevocation().
    return (errors & kRevocationNotChecked) != 0 ? Revocation::Unreachable : Revocation::Checked;
}

CertificateVerdict judgeCertificate(const std::string& host, const CertificateFacts& facts,
                                    const PlatformJudgement& judgement) {
    uint32_t chain = remainingChainErrors(judgement);
    uint32_t policy = judgement.policyError;
    // Must be worked out before policy is cleared below, since a name mismatch is one of the
    // results cleared there.
    bool named = certificateNamesHost(host, facts, policy != kCertNameMismatch);
    // These policy results are settled elsewhere: missing revocation is no ground for refusal, a
    // root from --cacert is accepted, and a pinned certificate needs no CA's usage. A name
    // mismatch lives on in named, so that graver faults are reported first and an address is
    // judged by its own entries.
    if (policy == kCryptNoRevocationCheck || policy == kCryptRevocationOffline ||
        (policy == kCertUntrustedRoot && judgement.rootGiven) || policy == kCertNameMismatch ||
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
            inQuotes(facts.issuer));
    }
    // An untrusted root gets here only when it is not one of the --cacert certificates; otherwise
    // both the chain bit and the policy result were taken out above.
    if ((chain & kTrustUntrustedRoot) != 0 || policy == kCertUntrustedRoot) {
        return refused(untrustedReason(facts, judgement));
    }
    if ((chain & (kTrustPartialChain | kTrustCyclic)) != 0 || policy == kCertChaining) {
        return refused(missingIssuerReason(facts, judgement));
    }
    if ((chain & kTrustNotTimeValid) != 0 || policy == kCertExpired) {
        return refused(timeReason(facts, judgement));
    }
    // A pinned certificate is a chain of one: no CA's rule applies to it, but its own
    // critical extensions and name constraints are said in the same words as a chain's.
    std::string rule = chainRuleReason(judgement, chain);
    // An empty rule does not accept the certificate: its bits stay in chain and meet the tests
    // below.
    if (!rule.empty()) {
        return refused(rule);
    }
    if ((chain & kTrustWrongUsage) != 0 || policy == kCertWrongUsage) {
        return refused(
            "it is not a certificate for server authentication: the server needs "
            "one that is");
    }
    if (!named) {
        return refused(nameMismatchReason(host, facts));
    }
    // Catches each bit or policy result that no test above put into words, so that an unknown
    // objection refuses rather than passes. The codes are shown in hex for looking up.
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
    // The elements' bits are added because the chain's own may hold fewer. Faults other than
    // revocation are left to judgeCertificate(), so acceptance here says nothing about trust,
    // dates or names.
    uint32_t errors = judgement.chainErrors | elementErrors(judgement.chain);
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
    // The dotted identifier must match in full; an unlisted or empty one gives "", which
    // weaknessesOf() takes as not weak.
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
        // 0 stands for a key that is not RSA and must not count as a short one. A key of exactly
        // 2048 bits passes, one of 1024 is named.
        if (element.rsaKeyBits != 0 && element.rsaKeyBits < kStrongRsaBits) {
            weaknesses.push_back(who + " has an RSA key of " + std::to_string(element.rsaKeyBits) +
                                 " bits");
        }
        // Only the last element can be the root. A self-signed server certificate alone in its
        // chain counts as one, so its hash is not named, though a short key still is.
        bool ownRoot = i + 1 == chain.size() && element.selfSigned;
        std::string hash = weakSignatureHash(element.signatureAlgorithm);
        if (!hash.empty() && !ownRoot) {
            weaknesses.push_back(who + " is signed with " + hash);
        }
    }
    return weaknesses;
}

// "2025-03-09 12:00:00" gives "2025-03-09"; a text shorter than ten characters, even an empty one,
// comes back whole.
std::string dayOf(const std::string& date) { return date.substr(0, 10); }
