#include "zepcheck/tls/chain_rules.h"

#include "zepcheck/text/text.h"

namespace {

// The extensions that RFC 5280 defines and this machine's chain engine reads; a critical one
// of any other kind is what a client must refuse.
const char* const kKnownExtensions[] = {
    "2.5.29.14",          // subjectKeyIdentifier
    "2.5.29.15",          // keyUsage
    "2.5.29.17",          // subjectAltName
    "2.5.29.18",          // issuerAltName
    "2.5.29.19",          // basicConstraints
    "2.5.29.30",          // nameConstraints
    "2.5.29.31",          // cRLDistributionPoints
    "2.5.29.32",          // certificatePolicies
    "2.5.29.33",          // policyMappings
    "2.5.29.35",          // authorityKeyIdentifier
    "2.5.29.36",          // policyConstraints
    "2.5.29.37",          // extKeyUsage
    "2.5.29.54",          // inhibitAnyPolicy
    "1.3.6.1.5.5.7.1.1",  // authorityInfoAccess
};

std::string unknownCriticalExtensions(const ChainElement& element) {
    std::string unknown;
    for (const std::string& oid : element.criticalExtensions) {
        bool known = false;
        for (const char* name : kKnownExtensions) {
            known = known || oid == name;
        }
        if (!known) {
            unknown += (unknown.empty() ? "" : ", ") + printable(oid, kShownName);
        }
    }
    return unknown;
}

// Whether the CA at index allows fewer intermediate CAs below it than the chain has there.
bool pathTooLong(const std::vector<ChainElement>& chain, size_t index) {
    const ChainElement& ca = chain[index];
    if (!ca.isCa || ca.pathLength < 0) {
        return false;
    }
    size_t below = 0;  // the CAs between it and the server's certificate, self-issued ones not
    for (size_t i = 1; i < index; ++i) {
        if (chain[i].subject != chain[i].issuer) {
            ++below;
        }
    }
    return below > static_cast<size_t>(ca.pathLength);
}

// A CA is judged on its own element's bits and its own extensions: the bit that a leaf's
// extendedKeyUsage earns it is the leaf's, and never makes a root without basicConstraints,
// which the engine takes for a CA by being a trusted root, into the certificate at fault.
// own: the CA's element's bits, with any bit that the engine set on the chain alone (on no
// element) added, so that an engine that does not say which certificate broke a rule still gets
// the rule named by the extensions. below: the basicConstraints bits of the whole chain, since
// the engine flags the certificate past a path length, not the CA whose pathlen it is.
std::string caReason(const std::vector<ChainElement>& chain, size_t index, uint32_t own,
                     uint32_t below) {
    const ChainElement& ca = chain[index];
    std::string who = elementWho(chain, index);
    bool usage = (own & (kTrustWrongUsage | kTrustInvalidBasicConstraints)) != 0;
    if (usage && !ca.isCa) {
        return who + " is not a CA certificate (" +
               (ca.hasBasicConstraints ? "its basicConstraints say CA:FALSE"
                                       : "it has no basicConstraints CA:TRUE") +
               "), so it may not issue the certificate below it: the server needs a chain whose "
               "CAs are CAs";
    }
    if ((below & kTrustInvalidBasicConstraints) != 0 && pathTooLong(chain, index)) {
        return who + " allows " + std::to_string(ca.pathLength) +
               " intermediate CA certificates below it (its basicConstraints pathlen), and the "
               "chain has more: the server needs a chain within it";
    }
    if (usage && ca.hasKeyUsage && !ca.keyCertSign) {
        return who +
               " may not sign certificates (its keyUsage lacks keyCertSign): the server needs a "
               "chain whose CAs may";
    }
    if ((own & kTrustWrongUsage) != 0 && ca.hasExtendedUsage && !ca.serverAuth) {
        return who +
               " is limited to uses other than server authentication (its extendedKeyUsage): "
               "the server needs a chain for server authentication";
    }
    return "";
}

// The chain engine flags either the certificate whose names break the constraints or the CA
// whose constraints they break (Wine: the CA); the constrained names are then the server's.
std::string nameConstraintReason(const std::vector<ChainElement>& chain) {
    size_t flagged = 0;
    while (flagged < chain.size() && (chain[flagged].errors & kTrustNameConstraints) == 0) {
        ++flagged;
    }
    flagged = flagged < chain.size() ? flagged : 0;
    bool flaggedConstrains = flagged > 0 && chain[flagged].hasNameConstraints;
    std::string constraining = "a CA of its chain";
    for (size_t i = flaggedConstrains ? flagged : flagged + 1; i < chain.size(); ++i) {
        if (chain[i].hasNameConstraints) {
            constraining = elementWho(chain, i);
            break;
        }
    }
    std::string names = flagged == 0 || flaggedConstrains
                            ? "its names"
                            : "the names of " + elementWho(chain, flagged);
    return "the name constraints of " + constraining + " do not allow " + names +
           ": that CA may not issue for them; the server needs a certificate from a CA that may";
}

std::string criticalReason(const std::vector<ChainElement>& chain) {
    size_t culprit = chain.size();
    for (size_t i = 0; i < chain.size(); ++i) {
        bool flagged =
            (chain[i].errors & (kTrustUnsupportedCriticalExtension | kTrustInvalidExtension)) != 0;
        if (!unknownCriticalExtensions(chain[i]).empty() && (culprit == chain.size() || flagged)) {
            culprit = i;
        }
    }
    if (culprit == chain.size()) {
        return "a certificate of its chain has a critical extension that this machine does not "
               "know or finds invalid: a client must refuse it; the server needs a chain "
               "without it";
    }
    return elementWho(chain, culprit) +
           " has a critical extension that this machine does not know (" +
           unknownCriticalExtensions(chain[culprit]) +
           "): a client must refuse it; the server needs a certificate without it";
}

}  // namespace

std::string elementWho(const std::vector<ChainElement>& chain, size_t index) {
    if (index == 0) {
        return "it";
    }
    bool root = index + 1 == chain.size() && chain[index].selfSigned;
    return std::string(root ? "the root certificate " : "the intermediate certificate ") +
           inQuotes(chain[index].subject);
}

std::string chainRuleReason(const PlatformJudgement& judgement, uint32_t chainErrors) {
    const std::vector<ChainElement>& chain = judgement.chain;
    uint32_t elements = elementErrors(chain);
    uint32_t all = chainErrors | elements;
    uint32_t chainOnly = chainErrors & ~elements;
    for (size_t i = 1; i < chain.size(); ++i) {
        std::string reason = caReason(chain, i, chain[i].errors | chainOnly, all);
        if (!reason.empty()) {
            return reason;
        }
    }
    if ((all & kTrustNameConstraints) != 0) {
        return nameConstraintReason(chain);
    }
    if ((all & (kTrustUnsupportedCriticalExtension | kTrustInvalidExtension)) != 0 ||
        judgement.policyError == kCertCritical) {
        return criticalReason(chain);
    }
    return "";
}

bool pinnedForServers(const PlatformJudgement& judgement) {
    if (!judgement.pinned || judgement.chain.empty()) {
        return false;
    }
    const ChainElement& pinned = judgement.chain[0];
    return !pinned.hasExtendedUsage || pinned.serverAuth;
}
