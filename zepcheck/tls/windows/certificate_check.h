// The server's certificate through the platform: its facts read off the certificate, its
// chain built with the --cacert certificates as an additional store, the SSL policy checked
// with the host name, and judgeCertificate() deciding on what they said. Windows only.
#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include <string>

#include "zepcheck/tls/certificate_verdict.h"
#include "zepcheck/tls/tls_layer.h"

// The subject, issuer, dates and names of the certificate.
CertificateFacts certificateFacts(PCCERT_CONTEXT certificate);

// Builds the chain and checks the policy for host, within policy's extra roots; fills
// revocation and returns the verdict.
CertificateVerdict checkCertificate(PCCERT_CONTEXT certificate, const std::string& host,
                                    const TlsPolicy& policy, const CertificateFacts& facts,
                                    Revocation* revocation);
