#include "engine/security_values.h"

const char ntlmPackage[] = "NTLM";
const char serviceTarget[] = "InetSvcs";

namespace {
const ULONG noContextRequirements = 0;
const ULONG reservedZero = 0;
}  // namespace

void describeToken(SecBufferDesc* descriptor, SecBuffer* buffer, void* data, ULONG size) {
    buffer->cbBuffer = size;
    buffer->BufferType = SECBUFFER_TOKEN;
    buffer->pvBuffer = data;
    descriptor->ulVersion = SECBUFFER_VERSION;
    descriptor->cBuffers = 1;
    descriptor->pBuffers = buffer;
}

SECURITY_STATUS initializeClientContext(INITIALIZE_SECURITY_CONTEXT_FN_A initialize,
                                        CredHandle* credential, CtxtHandle* existing,
                                        SecBufferDesc* input, CtxtHandle* newContext,
                                        SecBufferDesc* output) {
    // Neither the context's attributes nor its expiry is of use to a client that only
    // carries tokens.
    ULONG attributes = 0;
    TimeStamp expiry;
    return initialize(credential, existing, secText(serviceTarget), noContextRequirements,
                      reservedZero, SECURITY_NATIVE_DREP, input, reservedZero, newContext, output,
                      &attributes, &expiry);
}

SECURITY_STATUS statusAfterCompletion(COMPLETE_AUTH_TOKEN_FN completeAuthToken,
                                      SECURITY_STATUS stepStatus, CtxtHandle* context,
                                      SecBufferDesc* token) {
    if (!completionNeeded(stepStatus)) {
        return stepStatus;
    }
    if (completeAuthToken == nullptr) {
        return SEC_E_UNSUPPORTED_FUNCTION;
    }
    SECURITY_STATUS completion = completeAuthToken(context, token);
    return securityFailed(completion) ? completion : stepStatus;
}

const char* securityLibraryName(void) {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) {
        return nullptr;
    }
    switch (version.dwPlatformId) {
        case VER_PLATFORM_WIN32_NT:
            return "security.dll";
        case VER_PLATFORM_WIN32_WINDOWS:
            return "secur32.dll";
        default:
            return nullptr;
    }
}
