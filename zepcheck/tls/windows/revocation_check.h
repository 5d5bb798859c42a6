// The revocation of a chain already trusted, checked by a worker thread within its own
// budget: kRevocationBudgetMilliseconds, or what the deadline leaves past
// kRevocationMarginMilliseconds when that is less. Windows only.
#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include "zepcheck/net/deadline.h"
#include "zepcheck/tls/certificate_verdict.h"
#include "zepcheck/tls/tls_layer.h"
#include "zepcheck/tls/tls_summary.h"

// Checks the trusted chain's revocation within the budget; fills summary's revocation, and
// refuses a revoked certificate.
CertificateVerdict checkRevocation(PCCERT_CONTEXT certificate, HCERTSTORE store,
                                   const TlsPolicy& policy, const Deadline& deadline,
                                   TlsSummary* summary);
