// The server's certificate through the platform: its facts read off the certificate, its
// chain built with the --cacert certificates as an additional store and nothing fetched, the
// SSL policy checked with the host name, and judgeCertificate() deciding on what they said
// and on each certificate's own extensions; then, for a trusted chain that names a source,
// its revocation, within a budget. Windows only.
#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include <string>
#include <vector>

#include "zepcheck/net/deadline.h"
#include "zepcheck/tls/certificate_verdict.h"
#include "zepcheck/tls/tls_layer.h"
#include "zepcheck/tls/tls_summary.h"
// certificateFacts(): the facts that checkCertificate() reads of the server's certificate.
#include "zepcheck/tls/windows/certificate_facts.h"

// Whether this machine reads each of --cacert's certificates; false with a reason that names
// the entry (1-based), for a usage error before any connection.
bool platformReadsCertificates(const std::vector<std::string>& certificates, std::string* reason);

// Builds the chain and checks the policy for host, within policy's extra roots, then the
// chain's revocation within kRevocationBudgetMilliseconds and what deadline leaves. Reads
// summary->certificate (certificateFacts() of certificate); fills summary's revocation,
// its budget and the chain's weaknesses; returns the verdict. May be called again on the
// same connection (a renegotiation).
CertificateVerdict checkCertificate(PCCERT_CONTEXT certificate, const std::string& host,
                                    const TlsPolicy& policy, const Deadline& deadline,
                                    TlsSummary* summary);
