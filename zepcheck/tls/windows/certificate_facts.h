// A certificate and each element of its chain read through the platform into the portable
// records that the certificate decisions judge: names, dates, alternative names, extensions,
// key and signature. Windows only.
#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include <string>
#include <vector>

#include "zepcheck/tls/certificate_verdict.h"

// The subject, issuer, dates and names of the certificate.
CertificateFacts certificateFacts(PCCERT_CONTEXT certificate);

// "CN=name, O=organisation", most specific first, each value as it is (no quotes added: the
// report quotes the whole name).
std::string nameText(CERT_NAME_BLOB* name);

// This moment as a certificate's dates are shown: "2025-01-31 12:00:00", UTC.
std::string nowText();

// Each certificate of the chain, the server's own first: its names, extensions, key and
// signature, and the platform's errors for it.
std::vector<ChainElement> chainElements(PCCERT_CHAIN_CONTEXT chain);
