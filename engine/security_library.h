// The security library bound at run time: the module links no security interface, so the
// token generator reaches the package only through the entry points recorded here.
#pragma once

#include <stdint.h>

#include "platform/win.h"

// Field order is that of the binding; all null at load and after a failed binding.
struct SecurityLibrary {
    FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle;
    ACQUIRE_CREDENTIALS_HANDLE_FN_A AcquireCredentialsHandleA;
    QUERY_SECURITY_PACKAGE_INFO_FN_A QuerySecurityPackageInfoA;
    FREE_CONTEXT_BUFFER_FN FreeContextBuffer;
    INITIALIZE_SECURITY_CONTEXT_FN_A InitializeSecurityContextA;
    COMPLETE_AUTH_TOKEN_FN CompleteAuthToken;  // optional: may stay null after a binding
    ENUMERATE_SECURITY_PACKAGES_FN_A EnumerateSecurityPackagesA;
    HMODULE library;  // null when nothing is bound; then no entry point is used
    // Optional too: without it the generator cannot give its old contexts back.
    DELETE_SECURITY_CONTEXT_FN DeleteSecurityContext;
    // The one library reference that the binding keeps. A failed binding leaves it held, so
    // that handles acquired through it stay valid until a good binding gives them back.
    HMODULE heldReference;
};

extern SecurityLibrary securityLibrary;

// Whether the single command's handshake has been started since the last successful binding,
// which clears it. The first-call rule (opensNewHandshakeOrNeedsChallenge,
// engine/token_generator.cpp) reads it and sets it.
extern int32_t generatorStarted;

// Loads the platform family's security library and binds its entry points, afresh on every
// call. 1 when every required entry point is bound; 0 otherwise, with nothing bound when the
// library could not be loaded or lacks a required name. Sets no last-error value of its own.
// A successful call gives back the reference of the binding before it, so however often it
// runs the binding holds one reference.
int loadSecurityLibrary(void);
