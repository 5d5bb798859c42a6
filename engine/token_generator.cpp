#include "engine/token_generator.h"

#include <string.h>

#include "encoding/base64.h"
#include "engine/account_name.h"
#include "engine/security_library.h"
#include "engine/security_values.h"

TokenGenerator tokenGenerator = {};

namespace {

// What one step works with; gone when the step returns.
struct Step {
    ByteBuffer decoded;  // the challenge's bytes when it came as Base64 text
    ByteBuffer token;    // the output token area offered to the package
    const unsigned char* input;
    uint32_t inputLength;
    SecBuffer inputBuffer;
    SecBufferDesc inputDescriptor;
    SecBuffer outputBuffer;
    SecBufferDesc outputDescriptor;
    SECURITY_STATUS status;  // of InitializeSecurityContextA
};

void setSecurityError(SECURITY_STATUS status) { SetLastError(static_cast<DWORD>(status)); }

// A refused logon reads as the Windows error that scripts know; every other failing status is
// passed on unchanged.
void setContextError(SECURITY_STATUS status) {
    if (status == SEC_E_LOGON_DENIED) {
        SetLastError(ERROR_LOGON_FAILURE);
    } else {
        setSecurityError(status);
    }
}

unsigned char* identityText(const char* text) {
    return reinterpret_cast<unsigned char*>(const_cast<char*>(text));
}

ULONG textLength(const char* text) { return static_cast<ULONG>(lstrlenA(text)); }

int readChallenge(const TokenGenerator* generator, const char* challenge, uint32_t challengeLength,
                  Step* step) {
    if (challenge == nullptr) {
        return 1;
    }
    if (!generator->base64) {
        step->input = reinterpret_cast<const unsigned char*>(challenge);
        step->inputLength = challengeLength;
        return 1;
    }
    if (!base64Decode(challenge, &step->decoded, &step->inputLength)) {
        return 0;
    }
    step->input = bufferData(&step->decoded);
    return 1;
}

// The identity points into accountCopy and at the caller's password; both outlive the
// credential request that reads them.
int fillIdentity(SEC_WINNT_AUTH_IDENTITY_A* identity, char (&accountCopy)[accountNameCapacity],
                 const char* accountName, const char* password) {
    identity->Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
    if (password != nullptr) {
        identity->Password = identityText(password);
        identity->PasswordLength = textLength(password);
    }
    if (accountName == nullptr) {
        return 1;
    }
    char* user = nullptr;
    char* domain = nullptr;
    if (!copyAccountName(accountName, accountCopy) ||
        !splitAccountName(accountCopy, &user, &domain)) {
        return 0;
    }
    identity->User = identityText(user);
    identity->UserLength = textLength(user);
    identity->Domain = identityText(domain);
    identity->DomainLength = textLength(domain);
    return 1;
}

// Without an account name and a password the package takes the logged-on user.
int acquireCredential(TokenGenerator* generator, const char* packageName, const char* accountName,
                      const char* password) {
    SEC_WINNT_AUTH_IDENTITY_A identity = {};
    char accountCopy[accountNameCapacity];
    bool explicitIdentity = accountName != nullptr || password != nullptr;
    if (explicitIdentity && !fillIdentity(&identity, accountCopy, accountName, password)) {
        return 0;
    }
    TimeStamp expiry;
    SECURITY_STATUS status = securityLibrary.AcquireCredentialsHandleA(
        nullptr, secText(packageName), SECPKG_CRED_OUTBOUND, nullptr,
        explicitIdentity ? &identity : nullptr, nullptr, nullptr, &generator->credential, &expiry);
    if (status != SEC_E_OK) {
        setSecurityError(status);
        return 0;
    }
    generator->haveCredential = 1;
    generator->credentialHeld = 1;
    return 1;
}

int readMaxTokenSize(TokenGenerator* generator, const char* packageName) {
    PSecPkgInfoA info = nullptr;
    SECURITY_STATUS status = securityLibrary.QuerySecurityPackageInfoA(secText(packageName), &info);
    if (status != SEC_E_OK) {
        setSecurityError(status);
        return 0;
    }
    generator->maxTokenSize = info->cbMaxToken;
    securityLibrary.FreeContextBuffer(info);
    return 1;
}

// The handles of an earlier handshake, or of a failed opening, are given back before new
// ones are taken, so a host that authenticates again and again holds one of each at most.
// Their statuses tell nothing that could be acted on. A library without
// DeleteSecurityContext keeps its contexts.
void giveBackHeldHandles(TokenGenerator* generator) {
    if (generator->contextHeld && securityLibrary.DeleteSecurityContext != nullptr) {
        securityLibrary.DeleteSecurityContext(&generator->context);
        generator->context = CtxtHandle();
        generator->contextHeld = 0;
    }
    if (generator->credentialHeld && securityLibrary.FreeCredentialsHandle != nullptr) {
        securityLibrary.FreeCredentialsHandle(&generator->credential);
        generator->credential = CredHandle();
        generator->credentialHeld = 0;
    }
}

int openHandshake(TokenGenerator* generator, const char* packageName, const char* accountName,
                  const char* password) {
    giveBackHeldHandles(generator);
    return acquireCredential(generator, packageName, accountName, password) &&
           readMaxTokenSize(generator, packageName);
}

// A first step starts a new context and passes no input, even when a challenge came along
// (the single command's first-call rule, opensNewHandshakeOrNeedsChallenge).
PSecBufferDesc describeInput(const TokenGenerator* generator, Step* step) {
    if (generator->firstCall || step->input == nullptr) {
        return nullptr;
    }
    describeToken(&step->inputDescriptor, &step->inputBuffer,
                  const_cast<unsigned char*>(step->input), step->inputLength);
    return &step->inputDescriptor;
}

int initializeContext(TokenGenerator* generator, Step* step) {
    if (!bufferReserve(&step->token, generator->maxTokenSize)) {
        return 0;
    }
    describeToken(&step->outputDescriptor, &step->outputBuffer, bufferData(&step->token),
                  generator->maxTokenSize);
    step->status = initializeClientContext(
        securityLibrary.InitializeSecurityContextA, &generator->credential,
        generator->firstCall ? nullptr : &generator->context, describeInput(generator, step),
        &generator->context, &step->outputDescriptor);
    if (securityFailed(step->status)) {
        setContextError(step->status);
        return 0;
    }
    generator->haveContext = 1;
    generator->contextHeld = 1;
    return 1;
}

// A failed or impossible completion has no last-error value of its own.
int completeToken(TokenGenerator* generator, Step* step) {
    return !securityFailed(statusAfterCompletion(securityLibrary.CompleteAuthToken, step->status,
                                                 &generator->context, &step->outputDescriptor));
}

int emitToken(const TokenGenerator* generator, const Step* step, ByteBuffer* output,
              int* outputLength) {
    ULONG length = step->outputBuffer.cbBuffer;
    const unsigned char* token = bufferData(&step->token);
    if (length == 0) {
        return 1;
    }
    // A length past the area offered would read bytes that the package never wrote.
    if (length > generator->maxTokenSize) {
        return 0;
    }
    if (generator->base64) {
        if (!base64Encode(token, length, output)) {
            return 0;
        }
        *outputLength = static_cast<int>(strlen(reinterpret_cast<char*>(bufferData(output))));
        return 1;
    }
    if (!bufferReserve(output, length)) {
        return 0;
    }
    memcpy(bufferData(output), token, length);
    *outputLength = static_cast<int>(length);
    return 1;
}

// The single command's first-call rule. A generator not started since the last successful
// binding (which clears generatorStarted) opens a new handshake, whatever the request carries.
// A started one needs a challenge; a request with one still opens, not answers, while the
// handshake has made no step in full (firstCall, which a failed first call leaves set): its
// challenge, decoded all the same, then reaches no step (describeInput).
int opensNewHandshakeOrNeedsChallenge(const char* challenge) {
    if (!generatorStarted) {
        resetGenerator(&tokenGenerator);
        generatorStarted = 1;
        return 1;
    }
    if (challenge == nullptr || challenge[0] == '\0') {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return 1;
}

int libraryBound(void) {
    if (securityLibrary.library == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return 1;
}

// The text with its NUL, in a block of exactly that size. A token of 0 bytes left no text.
int copyTextToCaller(const ByteBuffer* token, int length, ByteBuffer* outText) {
    if (bufferData(token) == nullptr) {
        return 1;
    }
    uint32_t size = static_cast<uint32_t>(length) + 1;
    if (!bufferReserve(outText, size)) {
        return 0;
    }
    memcpy(bufferData(outText), bufferData(token), size);
    return 1;
}

// A whole exchange but its ending: the token is in output and status holds what
// InitializeSecurityContextA answered.
int exchangeWithPackage(TokenGenerator* generator, const char* challenge, uint32_t challengeLength,
                        ByteBuffer* output, int* outputLength, SECURITY_STATUS* status,
                        const char* packageName, const char* accountName, const char* password) {
    Step step = {};
    bufferInit(&step.decoded);
    bufferInit(&step.token);
    int done =
        readChallenge(generator, challenge, challengeLength, &step) &&
        (!generator->firstCall || openHandshake(generator, packageName, accountName, password)) &&
        initializeContext(generator, &step) && completeToken(generator, &step) &&
        emitToken(generator, &step, output, outputLength);
    *status = step.status;
    bufferFree(&step.decoded);
    bufferFree(&step.token);
    return done;
}

void finishStep(TokenGenerator* generator, SECURITY_STATUS status, int* continueNeeded) {
    generator->firstCall = 0;
    *continueNeeded = answerStillNeeded(status) ? 1 : 0;
}

}  // namespace

int resetGenerator(TokenGenerator* generator) {
    generator->firstCall = 1;
    generator->haveCredential = 0;
    generator->haveContext = 0;
    generator->base64 = 1;
    return 1;
}

int stepContext(TokenGenerator* generator, const char* challenge, uint32_t challengeLength,
                ByteBuffer* output, int* outputLength, int* continueNeeded, const char* packageName,
                const char* accountName, const char* password) {
    SECURITY_STATUS status = SEC_E_OK;
    if (!exchangeWithPackage(generator, challenge, challengeLength, output, outputLength, &status,
                             packageName, accountName, password)) {
        return 0;
    }
    finishStep(generator, status, continueNeeded);
    return 1;
}

// The text is copied out before the step ends: a copy that fails leaves the handshake still
// opening, so the next request opens it again instead of answering a token never delivered.
int generateToken(ByteBuffer* outText, const char* packageName, const char* challenge,
                  const char* accountName, const char* password, int* continueNeeded) {
    if (packageName[0] == '\0') {
        return 1;
    }
    if (!opensNewHandshakeOrNeedsChallenge(challenge) || !libraryBound()) {
        return 0;
    }
    ByteBuffer token;
    bufferInit(&token);
    int length = 0;
    SECURITY_STATUS status = SEC_E_OK;
    int done = exchangeWithPackage(&tokenGenerator, challenge, 0, &token, &length, &status,
                                   packageName, accountName, password) &&
               copyTextToCaller(&token, length, outText);
    if (done) {
        finishStep(&tokenGenerator, status, continueNeeded);
    }
    bufferFree(&token);
    return done;
}
