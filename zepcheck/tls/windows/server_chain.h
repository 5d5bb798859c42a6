// The server's chain as the check asks the platform for it, and what the chain that the
// platform built says, in the portable record. Windows only.
#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include "zepcheck/tls/certificate_verdict.h"
#include "zepcheck/tls/tls_layer.h"

// The chain's parameters for a certificate that must serve a TLS server (serverAuth).
CERT_CHAIN_PARA serverAuthChainPara();

// What chain says, for judgeCertificate() and judgeRevocation(): its errors, each element,
// its root (and whether --cacert gave it), whether it is one pinned certificate, and now;
// all but the SSL policy's error.
PlatformJudgement judgementOf(PCCERT_CHAIN_CONTEXT chain, const TlsPolicy& policy);
