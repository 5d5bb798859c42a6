/*
 * Plays a security package inside the test process. Its entries are static functions, reached by
 * export name or through the function table, and they find their object through the one pointer
 * current, so an object must exist whenever an entry is called. A call is first recorded and
 * journalled, then answered from configured statuses, queued steps or a default two-call exchange.
 * Handles are numbered by one counter and kept in a set per kind until they are given back, which
 * is how leaks and double releases show.
 */
#include "tests/support/fake_security_package.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

// The entries' signatures leave no room for an object pointer, so the object constructed last
// answers for all of them.
FakeSecurityPackage* current = nullptr;

// Kept in dwUpper to mark a handle's kind, so that a context passed where a credential is due is
// refused.
const ULONG_PTR credentialTag = 0xC0DE;
const ULONG_PTR contextTag = 0xC7A7;

// The given length decides, not a terminator, so a NUL inside the text is kept. A null pointer
// gives an empty string whatever the length.
std::string bytesOf(const unsigned char* text, ULONG length) {
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text), length)
                           : std::string();
}

template <typename Function>
FARPROC exported(Function function) {
    // The step through void (*)(void) is the form that GCC's cast-function-type warning accepts
    // between unlike signatures.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(function));
}

}  // namespace

FakeSecurityPackage::FakeSecurityPackage() {
    current = this;
    // The same functions serve as exports and as table entries, so a call leaves the same record
    // by either route.
    exports_ = {
        {"FreeCredentialsHandle", exported(FreeCredentialsHandle)},
        {"QuerySecurityPackageInfoA", exported(QuerySecurityPackageInfoA)},
        {"AcquireCredentialsHandleA", exported(AcquireCredentialsHandleA)},
        {"FreeContextBuffer", exported(FreeContextBuffer)},
        {"InitializeSecurityContextA", exported(InitializeSecurityContextA)},
        {"CompleteAuthToken", exported(CompleteAuthToken)},
        {"DeleteSecurityContext", exported(DeleteSecurityContext)},
        {"EnumerateSecurityPackagesA", exported(EnumerateSecurityPackagesA)},
        {"InitSecurityInterfaceA", exported(InitSecurityInterfaceA)},
    };
    table_.dwVersion = 1;
    table_.EnumerateSecurityPackagesA = EnumerateSecurityPackagesA;
    table_.AcquireCredentialsHandleA = AcquireCredentialsHandleA;
    table_.FreeCredentialsHandle = FreeCredentialsHandle;
    table_.InitializeSecurityContextA = InitializeSecurityContextA;
    table_.CompleteAuthToken = CompleteAuthToken;
    table_.DeleteSecurityContext = DeleteSecurityContext;
    table_.FreeContextBuffer = FreeContextBuffer;
    table_.QuerySecurityPackageInfoA = QuerySecurityPackageInfoA;
    registerLibraries();
}

FakeSecurityPackage::~FakeSecurityPackage() {
    // Assigning a new object over an old one constructs the new one first; the old one's end must
    // not clear the pointer that the new one has set.
    if (current == this) {
        current = nullptr;
    }
}

// The loader borrows the array and keeps its size, so this must run again after every change to
// exports_.
void FakeSecurityPackage::registerLibraries() {
    standinRegisterLibrary("security.dll", exports_.data(), exports_.size());
    standinRegisterLibrary("secur32.dll", exports_.data(), exports_.size());
}

void FakeSecurityPackage::withoutExport(const std::string& name) {
    exports_.erase(std::remove_if(exports_.begin(), exports_.end(),
                                  [&](const StandinExport& e) { return name == e.name; }),
                   exports_.end());
    // This entry leaves the table as well, so that neither route finds it. Any other name loses
    // its export only.
    if (name == "CompleteAuthToken") {
        table_.CompleteAuthToken = nullptr;
    }
    // The loader still holds the count from before the erase. Registering again also restarts both
    // libraries' load and reference counts.
    registerLibraries();
}

void FakeSecurityPackage::withoutTableEntry(const std::string& name) {
    if (name == "AcquireCredentialsHandleA") {
        table_.AcquireCredentialsHandleA = nullptr;
    } else if (name == "FreeCredentialsHandle") {
        table_.FreeCredentialsHandle = nullptr;
    } else if (name == "InitializeSecurityContextA") {
        table_.InitializeSecurityContextA = nullptr;
    } else if (name == "CompleteAuthToken") {
        table_.CompleteAuthToken = nullptr;
    } else if (name == "DeleteSecurityContext") {
        table_.DeleteSecurityContext = nullptr;
    } else {
        // A misspelt or unhandled name fails the test here instead of leaving the table whole
        // unnoticed.
        ADD_FAILURE() << "the fake has no table entry " << name;
    }
}

// Returns copies in call order, so a result stays as it was while later calls are recorded.
std::vector<FakeCall> FakeSecurityPackage::callsOf(const std::string& entry) const {
    std::vector<FakeCall> matching;
    for (const FakeCall& call : calls_) {
        if (call.entry == entry) {
            matching.push_back(call);
        }
    }
    return matching;
}

size_t FakeSecurityPackage::count(const std::string& entry) const { return callsOf(entry).size(); }

std::vector<unsigned char> FakeSecurityPackage::tokenOfSize(size_t size,
                                                            unsigned char messageType) {
    std::vector<unsigned char> token(size);
    static const char signature[] = "NTLMSSP";
    for (size_t i = 0; i < size; ++i) {
        // The filler wraps at 256: byte 36 is 253, and byte 37 would be 260, which is stored as 4.
        token[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    // The eighth byte is the literal's own terminating NUL. A size under 8 gets only the start of
    // the signature.
    for (size_t i = 0; i < 8 && i < size; ++i) {
        token[i] = static_cast<unsigned char>(signature[i]);
    }
    // Only byte 8 carries the type; the bytes after it keep the filler.
    if (size > 8) {
        token[8] = messageType;
    }
    return token;
}

std::string FakeSecurityPackage::base64Of(const std::vector<unsigned char>& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Bytes missing from the last group count as zero bits, and k <= left turns the places they
    // leave empty into '='. The two bytes 01 02 make the group 0x010200, whose digits 0, 16 and 8
    // give "AQI=".
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t left = std::min<size_t>(3, bytes.size() - i);
        unsigned long group = static_cast<unsigned long>(bytes[i]) << 16;
        group |= left > 1 ? static_cast<unsigned long>(bytes[i + 1]) << 8 : 0;
        group |= left > 2 ? static_cast<unsigned long>(bytes[i + 2]) : 0;
        for (size_t k = 0; k < 4; ++k) {
            text += k <= left ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
        }
    }
    return text;
}

// The two default tokens differ in length as well as in type, so a test can tell one from the
// other by size alone.
std::vector<unsigned char> FakeSecurityPackage::negotiateToken() { return tokenOfSize(40, 1); }

std::vector<unsigned char> FakeSecurityPackage::authenticateToken() { return tokenOfSize(200, 3); }

// Callers fill in the returned record before anything else is recorded, because growing calls_ may
// move it.
FakeCall& FakeSecurityPackage::record(const char* entry) {
    standinJournal(entry);
    calls_.emplace_back();
    calls_.back().entry = entry;
    return calls_.back();
}

// Both halves must fit: the tag picks the set, and the number must still be in it.
bool FakeSecurityPackage::live(const SecHandle& handle, ULONG_PTR tag) const {
    const std::set<ULONG_PTR>& handles = tag == credentialTag ? liveCredentials_ : liveContexts_;
    return handle.dwUpper == tag && handles.count(handle.dwLower) == 1;
}

// A handle given back twice, or one never handed out, is refused like the real package does.
bool FakeSecurityPackage::giveBack(std::set<ULONG_PTR>* live, const SecHandle* handle,
                                   ULONG_PTR tag) {
    // The erase is check and release in one: it gives 1 the first time and 0 on a repeat.
    return handle != nullptr && handle->dwUpper == tag && live->erase(handle->dwLower) == 1;
}

SECURITY_STATUS SEC_ENTRY FakeSecurityPackage::AcquireCredentialsHandleA(
    SEC_CHAR* principal, SEC_CHAR* package, ULONG credentialUse, void* logonId, void* authData,
    SEC_GET_KEY_FN getKeyFn, void* getKeyArgument, PCredHandle credential, PTimeStamp expiry) {
    FakeSecurityPackage& fake = *current;
    // Recorded before the configured status is looked at, so refused attempts are counted too.
    FakeCall& call = fake.record("AcquireCredentialsHandleA");
    call.principalGiven = principal != nullptr;
    call.package = package != nullptr ? package : "";
    call.credentialUse = credentialUse;
    call.logonIdGiven = logonId != nullptr;
    call.getKeyGiven = getKeyFn != nullptr || getKeyArgument != nullptr;
    call.identityGiven = authData != nullptr;
    // The texts are copied now, since they belong to the caller, who may wipe or free them after
    // the call. The raw pointers stored further down do not keep them alive.
    if (authData != nullptr) {
        const SEC_WINNT_AUTH_IDENTITY_A* identity =
            static_cast<const SEC_WINNT_AUTH_IDENTITY_A*>(authData);
        call.user = bytesOf(identity->User, identity->UserLength);
        call.domain = bytesOf(identity->Domain, identity->DomainLength);
        call.password = bytesOf(identity->Password, identity->PasswordLength);
        call.userLength = identity->UserLength;
        call.domainLength = identity->DomainLength;
        call.passwordLength = identity->PasswordLength;
        call.userPointerNull = identity->User == nullptr;
        call.domainPointerNull = identity->Domain == nullptr;
        call.passwordPointerNull = identity->Password == nullptr;
        call.flags = identity->Flags;
        call.userPointer = identity->User;
        call.domainPointer = identity->Domain;
        call.passwordPointer = identity->Password;
    }
    // A configured refusal writes neither credential nor expiry, and nothing becomes outstanding.
    if (fake.acquireStatus_ != SEC_E_OK) {
        return fake.acquireStatus_;
    }
    // Contexts draw on the same counter, so the two kinds do not share numbers.
    credential->dwLower = fake.nextHandle_++;
    credential->dwUpper = credentialTag;
    fake.liveCredentials_.insert(credential->dwLower);
    call.filledHandle = *credential;
    if (expiry != nullptr) {
        expiry->LowPart = 0xFFFFFFFF;
        expiry->HighPart = 0x7FFFFFFF;
    }
    return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY FakeSecurityPackage::FreeCredentialsHandle(PCredHandle credential) {
    // The handle is recorded even when it is then refused, so a test can see which one was given
    // back wrongly.
    FakeCall& call = current->record("FreeCredentialsHandle");
    call.handleGiven = credential != nullptr;
    if (credential != nullptr) {
        call.handle = *credential;
    }
    return giveBack(&current->liveCredentials_, credential, credentialTag) ? SEC_E_OK
                                                                           : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS SEC_ENTRY FakeSecurityPackage::InitializeSecurityContextA(
    PCredHandle credential, PCtxtHandle context, SEC_CHAR* targetName, ULONG contextReq,
    ULONG reserved1, ULONG targetDataRep, PSecBufferDesc input, ULONG reserved2,
    PCtxtHandle newContext, PSecBufferDesc output, ULONG* contextAttributes, PTimeStamp expiry) {
    FakeSecurityPackage& fake = *current;
    FakeCall& call = fake.record("InitializeSecurityContextA");
    call.handleGiven = credential != nullptr;
    if (credential != nullptr) {
        call.handle = *credential;
    }
    call.contextGiven = context != nullptr;
    if (context != nullptr) {
        call.context = *context;
    }
    call.target = targetName != nullptr ? targetName : "";
    call.contextRequirements = contextReq;
    call.reserved1 = reserved1;
    call.dataRepresentation = targetDataRep;
    call.reserved2 = reserved2;
    call.inputGiven = input != nullptr;
    if (input != nullptr) {
        call.inputVersion = input->ulVersion;
        call.inputBufferCount = input->cBuffers;
        // Only the first input buffer is looked at, and its bytes are copied because the caller
        // may reuse the memory afterwards.
        if (input->cBuffers > 0 && input->pBuffers != nullptr) {
            const SecBuffer& buffer = input->pBuffers[0];
            call.inputType = buffer.BufferType;
            const unsigned char* bytes = static_cast<const unsigned char*>(buffer.pvBuffer);
            if (bytes != nullptr) {
                call.input.assign(bytes, bytes + buffer.cbBuffer);
            }
        }
    }
    call.newContextGiven = newContext != nullptr;
    // Written ahead of the checks, so attributes and expiry come back as zero from a failed call
    // as well.
    if (contextAttributes != nullptr) {
        *contextAttributes = 0;
    }
    if (expiry != nullptr) {
        expiry->LowPart = 0;
        expiry->HighPart = 0;
    }
    // A dead credential is turned away before initializeContext runs, so it uses up no queued
    // step.
    SECURITY_STATUS status = credential == nullptr || !fake.live(*credential, credentialTag)
                                 ? SEC_E_INVALID_HANDLE
                                 : fake.initializeContext(call, context, newContext, output);
    // Taken last, so it shows what newContext holds on return, whether or not this call put a
    // handle there.
    if (newContext != nullptr) {
        call.filledHandle = *newContext;
    }
    return status;
}

SECURITY_STATUS FakeSecurityPackage::initializeContext(FakeCall& call, PCtxtHandle context,
                                                       PCtxtHandle newContext,
                                                       PSecBufferDesc output) {
    call.outputGiven = output != nullptr;
    // The caller must bring its own output buffer. Without one the call fails before a step is
    // taken from the queue.
    if (output == nullptr || output->cBuffers < 1 || output->pBuffers == nullptr) {
        return SEC_E_INVALID_TOKEN;
    }
    SecBuffer& buffer = output->pBuffers[0];
    call.outputVersion = output->ulVersion;
    call.outputBufferCount = output->cBuffers;
    call.outputType = buffer.BufferType;
    // The offered size has to be noted here, because cbBuffer is overwritten with the token's
    // length further down.
    call.outputOffered = buffer.cbBuffer;
    call.outputDataGiven = buffer.pvBuffer != nullptr;
    call.outputData = buffer.pvBuffer;
    if (buffer.pvBuffer == nullptr) {
        return SEC_E_INVALID_TOKEN;
    }

    FakeStep step;
    // Queued steps come first, and they are not checked against the context. With none left, a
    // call without a context opens an exchange and a call with a live one finishes it.
    if (!steps_.empty()) {
        step = steps_.front();
        steps_.pop_front();
    } else if (context == nullptr) {
        step = FakeStep{SEC_I_CONTINUE_NEEDED, negotiateToken()};
    } else if (live(*context, contextTag)) {
        step = FakeStep{SEC_E_OK, authenticateToken()};
    } else {
        step = FakeStep{SEC_E_INVALID_HANDLE, {}};
    }

    // SSPI failures are negative: they write no token and create no context. SEC_I_CONTINUE_NEEDED
    // is positive and so goes through here.
    if (step.status >= 0) {
        // Checked before a handle is made, so a short buffer leaves no context outstanding, though
        // a queued step is spent all the same. For the 40-byte default token, 39 bytes offered
        // fail and 40 are enough.
        if (step.token.size() > buffer.cbBuffer) {
            return SEC_E_BUFFER_TOO_SMALL;
        }
        // Only a first call creates a context; a later one goes on with the context it was given
        // and leaves newContext unwritten.
        if (context == nullptr && newContext != nullptr) {
            newContext->dwLower = nextHandle_++;
            newContext->dwUpper = contextTag;
            liveContexts_.insert(newContext->dwLower);
        }
        if (!step.token.empty()) {  // an empty vector's data() may be null
            memcpy(buffer.pvBuffer, step.token.data(), step.token.size());
        }
        buffer.cbBuffer = static_cast<ULONG>(step.token.size());
    }
    // Lets a step report a length that differs from its token's, even on a failure. A negative
    // value leaves cbBuffer alone.
    if (step.reportLength >= 0) {
        buffer.cbBuffer = static_cast<ULONG>(step.reportLength);
    }
    return step.status;
}

SECURITY_STATUS SEC_ENTRY FakeSecurityPackage::CompleteAuthToken(PCtxtHandle context,
                                                                 PSecBufferDesc token) {
    FakeCall& call = current->record("CompleteAuthToken");
    call.handleGiven = context != nullptr;
    if (context != nullptr) {
        call.handle = *context;
    }
    call.outputGiven = token != nullptr;
    if (token != nullptr) {
        call.outputVersion = token->ulVersion;
        call.outputBufferCount = token->cBuffers;
        if (token->cBuffers > 0 && token->pBuffers != nullptr) {
            // For a buffer filled by the exchange, the size recorded as offered is the token's
            // length and not the room it had.
            call.outputType = token->pBuffers[0].BufferType;
            call.outputOffered = token->pBuffers[0].cbBuffer;
            call.outputData = token->pBuffers[0].pvBuffer;
            call.outputDataGiven = token->pBuffers[0].pvBuffer != nullptr;
        }
    }
    // The answer is the configured one, whether or not the context is live.
    return current->completeStatus_;
}

SECURITY_STATUS SEC_ENTRY FakeSecurityPackage::DeleteSecurityContext(PCtxtHandle context) {
    FakeCall& call = current->record("DeleteSecurityContext");
    call.handleGiven = context != nullptr;
    if (context != nullptr) {
        call.handle = *context;
    }
    // A null context is refused by giveBack, and the call is recorded regardless.
    return giveBack(&current->liveContexts_, context, contextTag) ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS SEC_ENTRY FakeSecurityPackage::FreeContextBuffer(void* buffer) {
    current->record("FreeContextBuffer");
    // Undoes one QuerySecurityPackageInfoA: the count goes down and the record is freed. Null is
    // recorded but changes no count.
    if (buffer != nullptr) {
        --current->outstandingInfo_;
        free(buffer);
    }
    return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY FakeSecurityPackage::QuerySecurityPackageInfoA(SEC_CHAR* packageName,
                                                                         PSecPkgInfoA* info) {
    FakeSecurityPackage& fake = *current;
    FakeCall& call = fake.record("QuerySecurityPackageInfoA");
    call.package = packageName != nullptr ? packageName : "";
    // On a configured failure *info is left unwritten and there is nothing to free.
    if (fake.queryStatus_ != SEC_E_OK) {
        return fake.queryStatus_;
    }
    // Comes from the C heap to match the free in FreeContextBuffer. Zeroed, so fields not set
    // below read as 0 or null.
    SecPkgInfoA* record = static_cast<SecPkgInfoA*>(calloc(1, sizeof(SecPkgInfoA)));
    record->cbMaxToken = fake.maxToken_;
    record->wVersion = 1;
    record->wRPCID = 10;
    *info = record;
    ++fake.outstandingInfo_;
    return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY FakeSecurityPackage::EnumerateSecurityPackagesA(ULONG* count,
                                                                          PSecPkgInfoA* info) {
    // Succeeds with an empty list, so a caller that searches it finds no package.
    current->record("EnumerateSecurityPackagesA");
    *count = 0;
    *info = nullptr;
    return SEC_E_OK;
}

PSecurityFunctionTableA SEC_ENTRY FakeSecurityPackage::InitSecurityInterfaceA(void) {
    current->record("InitSecurityInterfaceA");
    // The table is the object's own, not a copy: an entry removed later is gone from a table
    // already handed out, and the pointer is good only while the object lives.
    return current->tableMissing_ ? nullptr : &current->table_;
}
