#include "zepcheck/tls/windows/tls_credentials.h"

// SCH_CREDENTIALS, the settings through which Schannel offers TLS 1.3, is declared only with
// this, and builds on subauth.h's types.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
// After subauth.h.
#include <schannel.h>

namespace {

// The settings that offer the machine's TLS versions, TLS 1.3 included where it has it.
SECURITY_STATUS acquireWith(SCH_CREDENTIALS* settings, CredHandle* credentials) {
    TimeStamp expiry;
    return AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
                                     nullptr, settings, nullptr, nullptr, credentials, &expiry);
}

// The legacy settings, for a Schannel that does not know SCH_CREDENTIALS: no TLS 1.3.
SECURITY_STATUS acquireWith(SCHANNEL_CRED* settings, CredHandle* credentials) {
    TimeStamp expiry;
    return AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
                                     nullptr, settings, nullptr, nullptr, credentials, &expiry);
}

}  // namespace

SECURITY_STATUS acquireClientCredentials(CredHandle* credentials, const char** settings) {
    // The machine's policy decides the protocol versions and cipher suites either way.
    const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    SCH_CREDENTIALS current = {};
    current.dwVersion = SCH_CREDENTIALS_VERSION;
    current.dwFlags = flags;
    SECURITY_STATUS status = acquireWith(&current, credentials);
    *settings = "SCH_CREDENTIALS";
    if (status != SEC_E_OK) {
        // A Schannel older than SCH_CREDENTIALS refuses the structure itself; only then, and
        // never after a handshake failed, do the legacy settings stand in.
        SCHANNEL_CRED legacy = {};
        legacy.dwVersion = SCHANNEL_CRED_VERSION;
        legacy.dwFlags = flags;
        status = acquireWith(&legacy, credentials);
        *settings = "SCHANNEL_CRED";
    }
    return status;
}
