// The values that every security call of the module passes, and the statuses that callers
// test. The types and status names come from platform/win.h: the platform's own headers in
// the real DLL, the stand-in natively.
#pragma once

#include "platform/win.h"

// The package and the target name of every handshake.
extern const char ntlmPackage[];    // "NTLM"
extern const char serviceTarget[];  // "InetSvcs"

// SSPI takes its texts as mutable pointers but never writes through them.
inline SEC_CHAR* secText(const char* text) { return const_cast<SEC_CHAR*>(text); }

inline bool securityFailed(SECURITY_STATUS status) { return status < 0; }

inline bool completionNeeded(SECURITY_STATUS status) {
    return status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE;
}

// The InitializeSecurityContextA call of every token step, whichever path makes it: the
// target serviceTarget, no context requirements, zero reserved values and the native data
// representation. existing is null on a first step and input null without a challenge; the
// package writes the context's handle into newContext and the token into output's buffer.
SECURITY_STATUS initializeClientContext(INITIALIZE_SECURITY_CONTEXT_FN_A initialize,
                                        CredHandle* credential, CtxtHandle* existing,
                                        SecBufferDesc* input, CtxtHandle* newContext,
                                        SecBufferDesc* output);

// The status of a token step once the token is completed where the package asks for that:
// the step's own status when no completion is needed or the completion succeeds; otherwise
// CompleteAuthToken's failing status, or SEC_E_UNSUPPORTED_FUNCTION without that entry point.
// Either way an uncompleted token is no token.
SECURITY_STATUS statusAfterCompletion(COMPLETE_AUTH_TOKEN_FN completeAuthToken,
                                      SECURITY_STATUS stepStatus, CtxtHandle* context,
                                      SecBufferDesc* token);

inline bool answerStillNeeded(SECURITY_STATUS status) {
    return status == SEC_I_CONTINUE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE;
}

// Describes one token buffer of size bytes at data, as every token descriptor does: version
// SECBUFFER_VERSION, one buffer of type SECBUFFER_TOKEN.
void describeToken(SecBufferDesc* descriptor, SecBuffer* buffer, void* data, ULONG size);

// The system's security library for this platform family: "security.dll" on the NT family,
// "secur32.dll" on the 9x family; null when the version query fails or the family is neither.
const char* securityLibraryName(void);
