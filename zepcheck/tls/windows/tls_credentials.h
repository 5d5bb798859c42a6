// Schannel's credentials for a client that offers the machine's TLS versions: SCH_CREDENTIALS,
// through which TLS 1.3 is offered where the machine has it, and the legacy SCHANNEL_CRED for
// a Schannel that does not know it. Windows only.
#pragma once

#define SECURITY_WIN32
#include <windows.h>
// After windows.h, which it builds on.
#include <security.h>

// Acquires *credentials. *settings names the settings structure that Schannel was last given:
// "SCH_CREDENTIALS", or "SCHANNEL_CRED" when Schannel refused that one.
SECURITY_STATUS acquireClientCredentials(CredHandle* credentials, const char** settings);
