#include "engine/security_library.h"

#include "engine/security_values.h"

SecurityLibrary securityLibrary = {};
int32_t generatorStarted = 0;

namespace {

template <typename Entry>
void bindEntry(HMODULE library, const char* name, Entry* entry) {
    *entry = procAs<Entry>(GetProcAddress(library, name));
}

// In the order in which the names are looked up.
void bindEntryPoints(SecurityLibrary* bound) {
    HMODULE library = bound->library;
    bindEntry(library, "FreeCredentialsHandle", &bound->FreeCredentialsHandle);
    bindEntry(library, "QuerySecurityPackageInfoA", &bound->QuerySecurityPackageInfoA);
    bindEntry(library, "AcquireCredentialsHandleA", &bound->AcquireCredentialsHandleA);
    bindEntry(library, "FreeContextBuffer", &bound->FreeContextBuffer);
    bindEntry(library, "InitializeSecurityContextA", &bound->InitializeSecurityContextA);
    bindEntry(library, "CompleteAuthToken", &bound->CompleteAuthToken);
    bindEntry(library, "EnumerateSecurityPackagesA", &bound->EnumerateSecurityPackagesA);
    bindEntry(library, "DeleteSecurityContext", &bound->DeleteSecurityContext);
}

// EnumerateSecurityPackagesA is never called, but a library without it is not the security
// library that the generator expects. FreeCredentialsHandle gives a handshake's credential
// back; DeleteSecurityContext, bound after these, is optional.
bool requiredEntriesBound(const SecurityLibrary& bound) {
    return bound.FreeCredentialsHandle != nullptr && bound.AcquireCredentialsHandleA != nullptr &&
           bound.QuerySecurityPackageInfoA != nullptr && bound.FreeContextBuffer != nullptr &&
           bound.InitializeSecurityContextA != nullptr &&
           bound.EnumerateSecurityPackagesA != nullptr;
}

// The reference kept from an earlier binding stays: the generator may still hold handles of
// that library, and only a later good binding can give them back.
void forgetBinding(void) {
    HMODULE held = securityLibrary.heldReference;
    securityLibrary = SecurityLibrary{};
    securityLibrary.heldReference = held;
}

// Once the new reference is good the old one is no longer needed; LoadLibraryA hands out
// the same module again, so this only lowers its count.
void keepOnlyTheNewReference(void) {
    if (securityLibrary.heldReference != nullptr) {
        FreeLibrary(securityLibrary.heldReference);
    }
    securityLibrary.heldReference = securityLibrary.library;
}

}  // namespace

int loadSecurityLibrary(void) {
    const char* name = securityLibraryName();
    if (name == nullptr) {
        return 0;
    }
    securityLibrary.library = LoadLibraryA(name);
    if (securityLibrary.library == nullptr) {
        // Entry points of an earlier binding must not outlive the library they came from.
        forgetBinding();
        return 0;
    }
    bindEntryPoints(&securityLibrary);
    if (!requiredEntriesBound(securityLibrary)) {
        // Gives back only the reference that this call took.
        FreeLibrary(securityLibrary.library);
        forgetBinding();
        return 0;
    }
    keepOnlyTheNewReference();
    generatorStarted = 0;
    return 1;
}
