// The certificate records that the decisions on a server's certificate share: the
// certificate as the report needs it, each element of the chain as the chain engine built it,
// what the platform said, and the engine's status bits and the policy's results decided on.
// Kept apart from the decisions so that each unit that reads them needs none of the others.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// How much of a name, a URL or an identifier from a certificate a reason or the TLS line shows.
const size_t kShownName = 200;

// The certificate as the report and the decisions need it. Dates are "YYYY-MM-DD HH:MM:SS",
// UTC, so that they compare as texts.
struct CertificateFacts {
    std::string subject;  // as the server sent it: pass through printable() before showing
    std::string issuer;
    std::string notBefore;
    std::string notAfter;
    std::vector<std::string> dnsNames;     // subjectAltName DNS entries
    std::vector<std::string> ipAddresses;  // subjectAltName iPAddress entries, 4 or 16 bytes
    std::string commonName;                // the subject's CN, for a certificate without DNS names
    bool selfSigned = false;
    bool namesRevocationSource = false;  // a CRL distribution point or an OCSP responder
};

// One certificate of the chain as the chain engine built it: element 0 is the server's, the
// last one the root (or, when the chain is partial, the last certificate found). What the
// decisions read off it to say which rule broke.
struct ChainElement {
    std::string subject;  // as the certificate has it: pass through printable() before showing
    std::string issuer;
    uint32_t errors = 0;  // the element's own CERT_TRUST_STATUS.dwErrorStatus
    bool selfSigned = false;
    bool hasBasicConstraints = false;
    bool isCa = false;                            // basicConstraints CA:TRUE
    int pathLength = -1;                          // its pathLenConstraint; -1 when it sets none
    bool hasKeyUsage = false;                     // a keyUsage extension
    bool keyCertSign = false;                     // ... that allows signing certificates
    bool hasExtendedUsage = false;                // an extendedKeyUsage extension
    bool serverAuth = false;                      // ... that allows server authentication
    bool hasNameConstraints = false;              // a nameConstraints extension
    std::vector<std::string> criticalExtensions;  // the OIDs of its critical extensions
    std::string issuerUrl;                        // its authorityInfoAccess caIssuers URL
    bool namesRevocationSource = false;           // a CRL distribution point or OCSP responder
    unsigned rsaKeyBits = 0;                      // 0 when its key is not RSA
    std::string signatureAlgorithm;               // the OID of the issuer's signature on it
};

// What the platform said about the chain and the policy.
struct PlatformJudgement {
    uint32_t chainErrors = 0;  // CERT_TRUST_STATUS.dwErrorStatus of the chain
    bool rootGiven = false;    // the chain's root is one of the --cacert certificates
    uint32_t policyError = 0;  // CERT_CHAIN_POLICY_STATUS.dwError, 0 when the policy passed
    std::string rootSubject;   // the subject of the chain's last certificate
    std::string topIssuer;     // its issuer: the one missing when the chain is partial
    std::string now;           // the time of the check, in the form of CertificateFacts' dates
    std::vector<ChainElement> chain;  // each certificate of the chain, the server's first
    bool pinned = false;  // the server's certificate is self-signed and one of --cacert's
};

// The chain engine's error bits (CERT_TRUST_STATUS) and the policy's results that are decided on.
const uint32_t kTrustNotTimeValid = 0x00000001;
const uint32_t kTrustRevoked = 0x00000004;
const uint32_t kTrustBadSignature = 0x00000008;
const uint32_t kTrustWrongUsage = 0x00000010;
const uint32_t kTrustUntrustedRoot = 0x00000020;
const uint32_t kTrustRevocationUnknown = 0x00000040;
const uint32_t kTrustCyclic = 0x00000080;
const uint32_t kTrustInvalidExtension = 0x00000100;
const uint32_t kTrustInvalidPolicyConstraints = 0x00000200;
const uint32_t kTrustInvalidBasicConstraints = 0x00000400;
const uint32_t kTrustNameConstraints = 0x0000f800;  // invalid, not permitted, not supported,
                                                    // not defined, excluded
const uint32_t kTrustPartialChain = 0x00010000;
const uint32_t kTrustRevocationOffline = 0x01000000;
const uint32_t kTrustUnsupportedCriticalExtension = 0x08000000;

const uint32_t kCertExpired = 0x800B0101;              // CERT_E_EXPIRED
const uint32_t kCertCritical = 0x800B0105;             // CERT_E_CRITICAL
const uint32_t kCertRevokedPolicy = 0x800B010C;        // CERT_E_REVOKED
const uint32_t kCertUntrustedRoot = 0x800B0109;        // CERT_E_UNTRUSTEDROOT
const uint32_t kCertChaining = 0x800B010A;             // CERT_E_CHAINING
const uint32_t kCertNameMismatch = 0x800B010F;         // CERT_E_CN_NO_MATCH
const uint32_t kCertWrongUsage = 0x800B0110;           // CERT_E_WRONG_USAGE
const uint32_t kCryptRevoked = 0x80092010;             // CRYPT_E_REVOKED
const uint32_t kCryptNoRevocationCheck = 0x80092012;   // CRYPT_E_NO_REVOCATION_CHECK
const uint32_t kCryptRevocationOffline = 0x80092013;   // CRYPT_E_REVOCATION_OFFLINE
const uint32_t kTrustBadSignaturePolicy = 0x80096004;  // TRUST_E_CERT_SIGNATURE

// The error bits of every element of the chain, together: which rule broke is read from the
// elements, since the chain's own bits may hold fewer of them.
uint32_t elementErrors(const std::vector<ChainElement>& chain);
