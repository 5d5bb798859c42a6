// What one TLS setup established, and the one report line that says so: the protocol, the
// cipher suite, and the server certificate's subject, issuer and expiry, whether it was
// verified, whether its revocation was checked, and what of its chain is weak.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "zepcheck/tls/certificate_verdict.h"

struct TlsSummary {
    uint32_t protocol = 0;    // SecPkgContext_ConnectionInfo.dwProtocol (SP_PROT_*)
    std::string cipherSuite;  // its name, or the algorithms when the platform names none
    CertificateFacts certificate;
    bool verified = true;  // false under --insecure
    Revocation revocation = Revocation::NoSource;
    unsigned revocationBudgetSeconds = 0;  // how long the revocation check could take
    std::vector<std::string> weaknesses;   // weaknessesOf() the verified chain
    bool clientCertificateAsked = false;   // the server asked for one; it got none
    // The settings structure that Schannel took ("SCH_CREDENTIALS", or the legacy
    // "SCHANNEL_CRED", which offers no TLS 1.3); empty when no platform structure was used.
    std::string settings;
};

// "TLS 1.2" for an SP_PROT_* value of either side, "protocol 0x..." for an unknown one.
std::string protocolName(uint32_t protocol);

// The step's outcome: "TLS 1.3, TLS_AES_256_GCM_SHA384; certificate "CN=localhost", issued
// by "CN=Test CA", expires 2027-01-24; verified, revocation not checked (...); Schannel
// settings SCH_CREDENTIALS". Server texts pass through printable().
// refused: the certificate was refused (the likely cause says why).
std::string tlsLine(const TlsSummary& summary, bool refused = false);

// An SSPI status of the TLS package in words, with its number: "the server sent a TLS
// message that is not allowed here, or an alert (SEC_E_ILLEGAL_MESSAGE, 0x80090326)".
std::string tlsStatusText(uint32_t status);

// The line that every run with --insecure prints.
extern const char kInsecureWarning[];
