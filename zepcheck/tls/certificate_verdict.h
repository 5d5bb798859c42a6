// Whether the server's certificate stands, and why not in words: the decisions on what the
// platform's chain engine and its SSL policy said, kept apart from the calls so that they are
// tested natively. The platform's objections stand, with two exceptions: an untrusted root
// that is one of the --cacert certificates, and a self-signed certificate given itself with
// --cacert (pinned by its bytes), which needs no CA's rules. Whether the certificate names the
// host is certificateNamesHost()'s (certificate_names.h). The certificate at fault is named:
// the server's own, an intermediate CA by its subject, or the root.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "zepcheck/tls/certificate_records.h"

// The chain's error bits with what this run settles taken out: an untrusted root given by
// --cacert, and revocation that could not be checked (the TLS line says so instead).
uint32_t remainingChainErrors(const PlatformJudgement& judgement);

// Whether the policy check should ignore an unknown CA: the root is one of --cacert's.
bool policyIgnoresUnknownCa(const PlatformJudgement& judgement);

enum class Revocation {
    Checked,      // the chain names a source, and it answered: not revoked
    NoSource,     // the chain names none: not checked, not refused for that
    TimedOut,     // it names one, but no answer came within the check's budget
    Unreachable,  // it names one, but it could not be reached or its answer was of no use
    NoTimeLeft,   // it names one, but --timeout left no time to ask it
};

// Whether a certificate of the chain, the root excepted, names a CRL distribution point or an
// OCSP responder (an issuer URL of authorityInfoAccess is no source of revocation).
bool chainNamesRevocationSource(const CertificateFacts& facts, const PlatformJudgement& judgement);

// What the revocation check's chain said, the check having ended within its budget; judgement
// is that chain's.
Revocation revocationOf(const CertificateFacts& facts, const PlatformJudgement& judgement);

struct CertificateVerdict {
    bool accepted = false;
    std::string reason;  // why not, in words; server texts already through printable()
};

// host: the URL's host, a name or an IP literal (IPv6 without brackets). judgement is that of
// the chain built for trust, without revocation.
CertificateVerdict judgeCertificate(const std::string& host, const CertificateFacts& facts,
                                    const PlatformJudgement& judgement);

// After a trusted chain's revocation check: refused when a certificate of it was revoked,
// naming which. judgement is the revocation check's chain's.
CertificateVerdict judgeRevocation(const CertificateFacts& facts,
                                   const PlatformJudgement& judgement);

// "SHA-1" or "MD5" (or "MD2", "MD4") for a signature algorithm made with that hash; empty for
// others.
std::string weakSignatureHash(const std::string& signatureAlgorithm);

// What the TLS line names of a weak chain, in words: an RSA key under 2048 bits on any
// certificate, a weak signature hash on any but a self-signed root (whose own signature
// nobody checks). Empty when none is weak.
std::vector<std::string> weaknessesOf(const std::vector<ChainElement>& chain);

// "YYYY-MM-DD" of a date in CertificateFacts' form.
std::string dayOf(const std::string& date);
