// A programmable NTLM security package for the native tests. It registers itself with the
// stand-in loader as "security.dll" and "secur32.dll", answers like the real package by
// default (a negotiate token that asks to continue, then an authenticate token), lets a test
// script the status and token of each call, and records every call with its arguments.
#pragma once

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "platform/win.h"
#include "tests/standin/controls.h"

struct FakeCall {
    std::string entry;  // the entry point's name

    // AcquireCredentialsHandleA
    bool principalGiven = false;
    std::string package;
    ULONG credentialUse = 0;
    bool logonIdGiven = false;
    bool identityGiven = false;
    std::string user, domain, password;  // copied by their length fields
    ULONG userLength = 0, domainLength = 0, passwordLength = 0, flags = 0;
    bool userPointerNull = false, domainPointerNull = false, passwordPointerNull = false;
    // Where the identity's texts were, to tell the caller's own copies from its arguments.
    const unsigned char* userPointer = nullptr;
    const unsigned char* domainPointer = nullptr;
    const unsigned char* passwordPointer = nullptr;
    bool getKeyGiven = false;

    // InitializeSecurityContextA (credential), CompleteAuthToken, DeleteSecurityContext and
    // FreeCredentialsHandle (handle); the output fields below also for CompleteAuthToken's
    // token descriptor
    bool handleGiven = false;
    SecHandle handle = {};
    bool contextGiven = false;
    SecHandle context = {};
    std::string target;
    ULONG contextRequirements = 0, reserved1 = 0, dataRepresentation = 0, reserved2 = 0;
    bool inputGiven = false;
    ULONG inputVersion = 0, inputBufferCount = 0, inputType = 0;
    std::vector<unsigned char> input;
    bool newContextGiven = false;
    bool outputGiven = false;
    ULONG outputVersion = 0, outputBufferCount = 0, outputType = 0;
    ULONG outputOffered = 0;  // cbBuffer of the output buffer when the call came in
    bool outputDataGiven = false;
    const void* outputData = nullptr;

    // The handle as the call left it: the credential that AcquireCredentialsHandleA filled,
    // the new context of InitializeSecurityContextA.
    SecHandle filledHandle = {};
};

// What one InitializeSecurityContextA call answers.
struct FakeStep {
    SECURITY_STATUS status;
    std::vector<unsigned char> token;  // written to the output buffer unless the status fails
    // When not negative: the output length reported instead of the token's, without writing
    // (the real package has been seen to report the whole buffer after a failure).
    long long reportLength = -1;
};

// The staged commands' token buffer, 16 KiB as the README gives it: the whole area that each
// of their steps offers the package, and so the length a package reports after a failure.
const size_t stagedTokenCapacity = 16384;

class FakeSecurityPackage {
  public:
    FakeSecurityPackage();
    ~FakeSecurityPackage();
    FakeSecurityPackage(const FakeSecurityPackage&) = delete;
    FakeSecurityPackage& operator=(const FakeSecurityPackage&) = delete;

    // Registers both library names again without this export (before they are loaded).
    void withoutExport(const std::string& name);
    // InitSecurityInterfaceA hands out no table from now on.
    void withoutInterfaceTable() { tableMissing_ = true; }
    // Leaves this entry of the dispatch table null (the export stays).
    void withoutTableEntry(const std::string& name);

    void setMaxToken(ULONG size) { maxToken_ = size; }
    void setAcquireStatus(SECURITY_STATUS status) { acquireStatus_ = status; }
    void setQueryStatus(SECURITY_STATUS status) { queryStatus_ = status; }
    void setCompleteStatus(SECURITY_STATUS status) { completeStatus_ = status; }

    // Queues the answer of the next InitializeSecurityContextA call. Without queued answers
    // the package answers like NTLM: continue with a negotiate token when no context is
    // given, SEC_E_OK with an authenticate token on a context it issued, and
    // SEC_E_INVALID_HANDLE on any other context.
    void queueStep(const FakeStep& step) { steps_.push_back(step); }

    const std::vector<FakeCall>& calls() const { return calls_; }
    std::vector<FakeCall> callsOf(const std::string& entry) const;
    size_t count(const std::string& entry) const;
    // SecPkgInfoA records handed out and not yet given back with FreeContextBuffer.
    int outstandingInfo() const { return outstandingInfo_; }
    // Credentials acquired and not yet freed, contexts made and not yet deleted. A handle
    // that has been given back is no longer accepted by any call.
    size_t outstandingCredentials() const { return liveCredentials_.size(); }
    size_t outstandingContexts() const { return liveContexts_.size(); }

    static std::vector<unsigned char> negotiateToken();
    static std::vector<unsigned char> authenticateToken();
    static std::vector<unsigned char> tokenOfSize(size_t size, unsigned char messageType);
    // The standard Base64 text of a token, as a script receives it; worked out here on its
    // own, so that tests do not check the module's encoder against itself.
    static std::string base64Of(const std::vector<unsigned char>& bytes);

    // The entry points, with the platform's signatures; they act on the current package.
    static SECURITY_STATUS SEC_ENTRY AcquireCredentialsHandleA(SEC_CHAR*, SEC_CHAR*, ULONG, void*,
                                                               void*, SEC_GET_KEY_FN, void*,
                                                               PCredHandle, PTimeStamp);
    static SECURITY_STATUS SEC_ENTRY FreeCredentialsHandle(PCredHandle);
    static SECURITY_STATUS SEC_ENTRY InitializeSecurityContextA(PCredHandle, PCtxtHandle, SEC_CHAR*,
                                                                ULONG, ULONG, ULONG, PSecBufferDesc,
                                                                ULONG, PCtxtHandle, PSecBufferDesc,
                                                                ULONG*, PTimeStamp);
    static SECURITY_STATUS SEC_ENTRY CompleteAuthToken(PCtxtHandle, PSecBufferDesc);
    static SECURITY_STATUS SEC_ENTRY DeleteSecurityContext(PCtxtHandle);
    static SECURITY_STATUS SEC_ENTRY FreeContextBuffer(void*);
    static SECURITY_STATUS SEC_ENTRY QuerySecurityPackageInfoA(SEC_CHAR*, PSecPkgInfoA*);
    static SECURITY_STATUS SEC_ENTRY EnumerateSecurityPackagesA(ULONG*, PSecPkgInfoA*);
    static PSecurityFunctionTableA SEC_ENTRY InitSecurityInterfaceA(void);

  private:
    void registerLibraries();
    FakeCall& record(const char* entry);
    SECURITY_STATUS initializeContext(FakeCall& call, PCtxtHandle context, PCtxtHandle newContext,
                                      PSecBufferDesc output);
    bool live(const SecHandle& handle, ULONG_PTR tag) const;
    static bool giveBack(std::set<ULONG_PTR>* live, const SecHandle* handle, ULONG_PTR tag);

    std::vector<StandinExport> exports_;
    SecurityFunctionTableA table_ = {};
    ULONG maxToken_ = 2888;
    SECURITY_STATUS acquireStatus_ = SEC_E_OK;
    SECURITY_STATUS queryStatus_ = SEC_E_OK;
    SECURITY_STATUS completeStatus_ = SEC_E_OK;
    std::deque<FakeStep> steps_;
    std::vector<FakeCall> calls_;
    ULONG_PTR nextHandle_ = 0x100;
    int outstandingInfo_ = 0;
    std::set<ULONG_PTR> liveCredentials_;
    std::set<ULONG_PTR> liveContexts_;
    bool tableMissing_ = false;
};
