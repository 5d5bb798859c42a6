// The token generator of the single command: one NTLM handshake at a time, the opening token
// first, then the answer to the server's challenge on the same security context. Challenges
// come in and tokens go out as Base64 text. Operations return 1 or 0, with the reason for a
// 0 in the thread's last-error value where one is set.
#pragma once

#include <stdint.h>

#include "encoding/byte_buffer.h"
#include "platform/win.h"

// One credential and one context at most: a new handshake gives back what the one before it
// still holds, when its first step is about to acquire.
struct TokenGenerator {
    int32_t firstCall;  // set by a reset, cleared when a step succeeds in full
    CredHandle credential;
    int32_t haveCredential;  // informational: a credential was acquired since the reset
    uint32_t maxTokenSize;   // the package's cbMaxToken, read on the first step
    int32_t haveContext;     // informational: the package accepted a context since the reset
    CtxtHandle context;
    int32_t base64;  // set by every reset: challenges decoded, tokens encoded
    // Whether credential and context hold live handles. Unlike haveCredential and
    // haveContext a reset leaves them alone: they say what is still to be given back.
    int32_t credentialHeld;
    int32_t contextHeld;
};

extern TokenGenerator tokenGenerator;

// Produces the next token of the handshake. On success outText receives the token as
// NUL-terminated Base64 text, sized to the token (a token of 0 bytes leaves it untouched),
// and continueNeeded tells whether the server's answer is still needed. On failure neither
// is touched. An empty packageName succeeds at once and changes nothing. accountName
// ("domain\user", "domain/user" or "user") and password are null for the logged-on user.
int generateToken(ByteBuffer* outText, const char* packageName, const char* challenge,
                  const char* accountName, const char* password, int* continueNeeded);

// Opens a new handshake: the next step gives back the old handles, acquires a credential and
// starts a new context. Leaves the old handles and maxTokenSize in place. Always 1.
int resetGenerator(TokenGenerator* generator);

// One exchange with the package. challenge is Base64 text when base64 is set (its decoded
// length replaces challengeLength), raw bytes otherwise; null when there is none. output
// receives the token as text or raw bytes, and outputLength its length, only when the token
// has bytes.
int stepContext(TokenGenerator* generator, const char* challenge, uint32_t challengeLength,
                ByteBuffer* output, int* outputLength, int* continueNeeded, const char* packageName,
                const char* accountName, const char* password);
