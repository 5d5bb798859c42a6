#include "context/client_context.h"

#include <string.h>

#include <new>

#include "context/security_table.h"
#include "engine/security_values.h"
#include "platform/heap.h"

namespace {

// A NUL-terminated copy of text on the module heap, its length before the NUL in *length;
// null (and *length untouched) when the heap is exhausted.
unsigned char* copyIdentityText(const char* text, ULONG* length) {
    char* copy = copyString(text);
    if (copy != nullptr) {
        *length = static_cast<ULONG>(strlen(copy));
    }
    return reinterpret_cast<unsigned char*>(copy);
}

bool holds(const SecHandle& handle) { return handle.dwLower != 0 || handle.dwUpper != 0; }

// Some packages corrupt their own heap on a password far past these limits.
bool withinIdentityLimits(const char* user, const char* password, const char* domain) {
    return lstrlenA(user) <= maxUserLength && lstrlenA(password) <= maxPasswordLength &&
           lstrlenA(domain) <= maxDomainLength;
}

}  // namespace

ClientContext::ClientContext()
    : tokenBuffer(nullptr),
      securityFunctions(nullptr),
      credential(),
      library(nullptr),
      securityContext(),
      lastStatus(SEC_E_OK),
      identity(),
      outBuffer(),
      outBufferDesc(),
      identityRefused(false) {}

ClientContext::~ClientContext() {
    heapFree(tokenBuffer);
    releaseIdentity();
    releaseSecurityContext();
    releaseCredential();
    // Last: every call through the table has been made. Nothing is left to do if it fails.
    if (library != nullptr) {
        FreeLibrary(library);
    }
}

void ClientContext::setIdentity(const char* user, const char* password, const char* domain) {
    releaseIdentity();
    identity.User = copyIdentityText(user, &identity.UserLength);
    identity.Password = copyIdentityText(password, &identity.PasswordLength);
    identity.Domain = copyIdentityText(domain, &identity.DomainLength);
    identity.Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
    // A record with a missing text would let the package fill in defaults of its own.
    if (!holdsIdentity()) {
        releaseIdentity();
    }
}

void ClientContext::acquireWithIdentity(const char* user, const char* password,
                                        const char* domain) {
    if (!withinIdentityLimits(user, password, domain)) {
        refuseIdentity();
        return;
    }
    identityRefused = false;
    setIdentity(user, password, domain);
    releaseCredential();
    if (holdsIdentity()) {
        acquire(&identity);
    } else {
        lastStatus = SEC_E_INSUFFICIENT_MEMORY;
    }
    prepareTokenBuffer();
}

void ClientContext::acquireDefault() {
    identityRefused = false;
    releaseCredential();
    acquire(nullptr);
    prepareTokenBuffer();
}

void ClientContext::makeFirstToken() {
    releaseSecurityContext();
    makeToken(nullptr, nullptr);
}

void ClientContext::makeSecondToken(const unsigned char* challenge, uint32_t length) {
    SecBuffer inBuffer;
    SecBufferDesc inBufferDesc;
    describeToken(&inBufferDesc, &inBuffer, const_cast<unsigned char*>(challenge), length);
    makeToken(&securityContext, &inBufferDesc);
}

const unsigned char* ClientContext::tokenData() const {
    return static_cast<const unsigned char*>(outBuffer.pvBuffer);
}

uint32_t ClientContext::tokenLength() const { return outBuffer.cbBuffer; }

bool ClientContext::ensureTableBound() {
    if (securityFunctions == nullptr) {
        securityFunctions = bindSecurityTable(&library);
    }
    return securityFunctions != nullptr;
}

bool ClientContext::holdsIdentity() const {
    return identity.User != nullptr && identity.Domain != nullptr && identity.Password != nullptr;
}

void ClientContext::releaseIdentity() {
    // The password must not linger in freed memory.
    if (identity.Password != nullptr) {
        wipeMemory(identity.Password, identity.PasswordLength);
    }
    heapFree(identity.User);
    heapFree(identity.Domain);
    heapFree(identity.Password);
    identity = SEC_WINNT_AUTH_IDENTITY_A();
}

void ClientContext::releaseCredential() {
    if (securityFunctions != nullptr && holds(credential)) {
        // Its status is of no use: the handle is given up either way.
        securityFunctions->FreeCredentialsHandle(&credential);
    }
    credential = CredHandle();
}

void ClientContext::releaseSecurityContext() {
    if (securityFunctions != nullptr && holds(securityContext)) {
        // Its status is of no use: the handle is given up either way.
        securityFunctions->DeleteSecurityContext(&securityContext);
    }
    securityContext = CtxtHandle();
}

// Neither the earlier credential nor the logged-on user's may stand in for a refused identity.
void ClientContext::refuseIdentity() {
    releaseIdentity();
    releaseCredential();
    identityRefused = true;
    lastStatus = SEC_E_INVALID_PARAMETER;
}

void ClientContext::acquire(void* authenticationData) {
    if (!ensureTableBound()) {
        lastStatus = SEC_E_SECPKG_NOT_FOUND;
        return;
    }
    TimeStamp expiry;
    lastStatus = securityFunctions->AcquireCredentialsHandleA(
        nullptr, secText(ntlmPackage), SECPKG_CRED_OUTBOUND, nullptr, authenticationData, nullptr,
        nullptr, &credential, &expiry);
}

void ClientContext::prepareTokenBuffer() {
    if (tokenBuffer == nullptr) {
        tokenBuffer = static_cast<unsigned char*>(heapAlloc(tokenCapacity));
    }
    describeToken(&outBufferDesc, &outBuffer, tokenBuffer,
                  tokenBuffer != nullptr ? tokenCapacity : 0);
}

// Without a table, a buffer or an identity that the package may see, the package is not
// called; the step then leaves no token and a status that says why.
bool ClientContext::readyForTokenStep() {
    if (identityRefused) {
        lastStatus = SEC_E_INVALID_PARAMETER;
    } else if (securityFunctions == nullptr) {
        lastStatus = SEC_E_SECPKG_NOT_FOUND;
    } else if (tokenBuffer == nullptr) {
        lastStatus = SEC_E_INSUFFICIENT_MEMORY;
    } else {
        return true;
    }
    outBuffer.cbBuffer = 0;
    return false;
}

// A completion that fails, or that the table cannot make, leaves no token to deliver.
void ClientContext::makeToken(CtxtHandle* existing, SecBufferDesc* input) {
    if (!readyForTokenStep()) {
        return;
    }
    // However short the last token was, each step offers the whole buffer again.
    describeToken(&outBufferDesc, &outBuffer, tokenBuffer, tokenCapacity);
    SECURITY_STATUS stepStatus =
        initializeClientContext(securityFunctions->InitializeSecurityContextA, &credential,
                                existing, input, &securityContext, &outBufferDesc);
    lastStatus = statusAfterCompletion(securityFunctions->CompleteAuthToken, stepStatus,
                                       &securityContext, &outBufferDesc);
}

ClientContext* createClientContext(void) {
    void* block = heapAlloc(sizeof(ClientContext));
    return block != nullptr ? new (block) ClientContext() : nullptr;
}

void destroyClientContext(ClientContext* context) {
    if (context != nullptr) {
        context->~ClientContext();
        heapFree(context);
    }
}
