// The client side of one NTLM handshake, kept alive between the staged commands: an outbound
// credential, the security context built from it, the explicit identity it was acquired for,
// and the fixed buffer into which the package writes each token.
#pragma once

#include <stdint.h>

#include "platform/win.h"

// Every token of a context is written here; the package is never asked for its own maximum.
const ULONG tokenCapacity = 16384;

// The longest texts of an explicit identity, in bytes without the NUL: the limits that
// Windows itself sets for user names, passwords and domain names.
const int maxUserLength = 256;
const int maxPasswordLength = 256;
const int maxDomainLength = 255;

// Lives on the module heap from createClientContext to destroyClientContext: its output
// descriptor points into the object itself, so it is never copied or moved. No operation
// returns a status; status() tells how the last acquisition or token step went.
class ClientContext {
  public:
    ClientContext();
    ~ClientContext();
    ClientContext(const ClientContext&) = delete;
    ClientContext& operator=(const ClientContext&) = delete;
    ClientContext(ClientContext&&) = delete;
    ClientContext& operator=(ClientContext&&) = delete;

    // Holds copies of the three texts as the identity, all of them or, when the heap cannot
    // take them, none.
    void setIdentity(const char* user, const char* password, const char* domain);

    // Replace the credential: one for this identity, or one of the logged-on user. Either
    // keeps the token buffer and the security context. An identity past the limits above is
    // refused: the old credential and identity are released all the same, nothing is
    // acquired, and token steps make no token until the next acquisition.
    void acquireWithIdentity(const char* user, const char* password, const char* domain);
    void acquireDefault();

    // Start a new security context, or answer the server's challenge within the held one.
    // The token lands in the token buffer; the challenge is read during the call only.
    void makeFirstToken();
    void makeSecondToken(const unsigned char* challenge, uint32_t length);

    // The token of the last step, as the package left it. After a failed step (negative
    // status) it need not be a token at all.
    const unsigned char* tokenData() const;
    uint32_t tokenLength() const;

    SECURITY_STATUS status() const { return lastStatus; }

  private:
    bool ensureTableBound();
    bool holdsIdentity() const;
    void releaseIdentity();
    void releaseCredential();
    void releaseSecurityContext();
    void refuseIdentity();
    void acquire(void* authenticationData);
    void prepareTokenBuffer();
    bool readyForTokenStep();
    // One token step: the package's call, then the completion where the package asks for it.
    void makeToken(CtxtHandle* existing, SecBufferDesc* input);

    unsigned char* tokenBuffer;
    SecurityFunctionTableA* securityFunctions;  // borrowed from library
    CredHandle credential;
    HMODULE library;
    CtxtHandle securityContext;
    SECURITY_STATUS lastStatus;
    SEC_WINNT_AUTH_IDENTITY_A identity;
    SecBuffer outBuffer;
    SecBufferDesc outBufferDesc;
    bool identityRefused;  // the last acquisition was refused before the package saw it
};

// A new context on the module heap, or null when the heap is exhausted.
ClientContext* createClientContext(void);

// Releases everything that the context holds, then the context itself. Null is harmless.
void destroyClientContext(ClientContext* context);
