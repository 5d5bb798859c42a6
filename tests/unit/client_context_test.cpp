#include <stddef.h>
#include <string.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "context/client_context.h"
#include "tests/support/allocation_refusals.h"
#include "tests/support/fixtures.h"
#include "tests/support/security_expectations.h"
#include "tests/support/status_names.h"

namespace {

// What a block held at the moment the module released it: the stand-in heap calls the watch
// before the block is gone.
struct ReleaseWatch {
    // Used as an address to compare with; the bytes behind it are read only while the block is
    // being released.
    const void* block;
    // Must not exceed the 64 bytes below. watchRelease checks this, because onRelease copies
    // without checking.
    size_t size;
    bool released;
    unsigned char bytes[64];
};
// Global because onRelease is given nothing but the address of the block, so what to look for and
// what was found have to be kept outside it.
ReleaseWatch releaseWatch;

void onRelease(const void* block) {
    // The heap reports releases of other blocks too, such as the other identity copies; those are
    // passed over.
    if (block == releaseWatch.block) {
        memcpy(releaseWatch.bytes, block, releaseWatch.size);
        releaseWatch.released = true;
    }
}

void watchRelease(const void* block, size_t size) {
    ASSERT_LE(size, sizeof releaseWatch.bytes);
    // Clearing the record first keeps a release seen by an earlier watch from satisfying the new
    // one.
    releaseWatch = ReleaseWatch();
    releaseWatch.block = block;
    releaseWatch.size = size;
    // Registered last, when the record already names the block to look for.
    standinHeapWatchReleases(onRelease);
}

// Built with an explicit size so that zero bytes survive: a wiped password of nine characters
// comes back as nine zeros and not as an empty string.
std::string releasedBytes() {
    return std::string(reinterpret_cast<const char*>(releaseWatch.bytes), releaseWatch.size);
}

// Holds zero bytes, so its length has to be passed along and could not be found by looking for a
// terminator.
const std::vector<unsigned char> challenge = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0};

bool emptyHandle(const SecHandle& handle) { return handle.dwLower == 0 && handle.dwUpper == 0; }

// Returns a snapshot. Events added afterwards do not appear in it, which is why journalIndex takes
// a new one on each call.
std::vector<std::string> journal() {
    std::vector<std::string> events;
    for (size_t i = 0; i < standinJournalSize(); ++i) {
        events.push_back(standinJournalAt(i));
    }
    return events;
}

// Index of the first journal event with this name at or after `from`; the size when none.
size_t journalIndex(const std::string& event, size_t from = 0) {
    std::vector<std::string> events = journal();
    for (size_t i = from; i < events.size(); ++i) {
        if (events[i] == event) {
            return i;
        }
    }
    // With this result a check that A comes before B fails when A never happened: with five events
    // and no A the index is 5, which is not less than the index of B.
    return events.size();
}

// Calls of the package proper, not counting the hand-out of its table.
size_t packageCalls(const FakeSecurityPackage& package) {
    return package.calls().size() - package.count("InitSecurityInterfaceA");
}

class ClientContextTest : public PackageTest {
  protected:
    // The check sits here and not in a constructor because a fatal GoogleTest assertion needs a
    // function returning void. When it fails, the test body is not run.
    void SetUp() override { ASSERT_NE(context, nullptr); }
    // Relies on destroyClientContext accepting null, which is what destroy() leaves in the
    // pointer.
    ~ClientContextTest() override { destroyClientContext(context); }

    // Lets a test look at the state after destruction. Clearing the pointer keeps the fixture's
    // destructor from destroying the same context twice.
    void destroy() {
        destroyClientContext(context);
        context = nullptr;
    }

    // Yields the latest call of that entry. When there was none the result is a default FakeCall,
    // so a missing call shows up as unexpected values and not as an access to an empty vector.
    FakeCall lastCall(const std::string& entry) const {
        std::vector<FakeCall> calls = package.callsOf(entry);
        return calls.empty() ? FakeCall() : calls.back();
    }

    // Created before the test body runs, so this one allocation is already in the heap's totals
    // when a test starts counting.
    ClientContext* context = createClientContext();
};

TEST_F(ClientContextTest, CreationCallsNothingAndDestructionOfAnUnusedContextReleasesIt) {
    EXPECT_EQ(standinHeapStats().allocations, 1u) << "the object itself and nothing more";
    EXPECT_EQ(statusName(context->status()), "SEC_E_OK");
    destroy();
    // Binding is put off until the first acquisition, so a context that is created and dropped
    // must leave the package, the loader and the journal untouched.
    EXPECT_TRUE(package.calls().empty());
    EXPECT_EQ(standinLoadCalls("security.dll"), 0u);
    EXPECT_EQ(standinJournalSize(), 0u) << "no FreeLibrary of a library never loaded";
    EXPECT_EQ(standinHeapStats().live, 0);
}

// One way of acquiring a credential, wrapped in a function so that the same tests run for the
// logged-on user and for an explicit identity.
struct AcquisitionCase {
    const char* name;
    std::function<void(ClientContext*)> acquire;
    // Tells whether the package should be given an identity, and with it whether a repeated
    // acquisition makes new copies.
    bool identityGiven;
};

// GoogleTest finds this overload by argument type and prints the name in failure messages instead
// of the raw bytes of the struct.
void PrintTo(const AcquisitionCase& acquisition, std::ostream* out) { *out << acquisition.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one the fixture already has.
class AcquisitionTest : public ClientContextTest,
                        public ::testing::WithParamInterface<AcquisitionCase> {};

TEST_P(AcquisitionTest, PassesTheOutboundNtlmRequestAndFillsTheCredential) {
    GetParam().acquire(context);
    ASSERT_EQ(package.count("AcquireCredentialsHandleA"), 1u);
    FakeCall call = lastCall("AcquireCredentialsHandleA");
    EXPECT_FALSE(call.principalGiven);
    EXPECT_EQ(call.package, "NTLM");
    EXPECT_EQ(call.credentialUse, SECPKG_CRED_OUTBOUND);
    EXPECT_FALSE(call.logonIdGiven);
    EXPECT_FALSE(call.getKeyGiven);
    EXPECT_EQ(call.identityGiven, GetParam().identityGiven);
    EXPECT_EQ(statusName(context->status()), "SEC_E_OK");

    context->makeFirstToken();
    EXPECT_TRUE(sameHandle(lastCall("InitializeSecurityContextA").handle, call.filledHandle))
        << "the token step uses the credential that was filled";
}

TEST_P(AcquisitionTest, BindsTheTableOfTheNtFamilysLibraryOnce) {
    GetParam().acquire(context);
    GetParam().acquire(context);
    // One load and one hand-out for two acquisitions: the table stays bound in the context and is
    // used again.
    EXPECT_EQ(standinLoadCalls("security.dll"), 1u);
    EXPECT_EQ(standinLoadCalls("secur32.dll"), 0u);
    EXPECT_EQ(package.count("InitSecurityInterfaceA"), 1u);
    EXPECT_EQ(package.count("AcquireCredentialsHandleA"), 2u);
}

TEST_P(AcquisitionTest, ASecondAcquisitionReleasesTheCredentialFirstAndKeepsTheBuffer) {
    GetParam().acquire(context);
    context->makeFirstToken();
    const unsigned char* buffer = context->tokenData();
    SecHandle first = lastCall("AcquireCredentialsHandleA").filledHandle;
    SecHandle securityContext = lastCall("InitializeSecurityContextA").filledHandle;
    // Both totals run from the start of the test, so they are noted here and only what follows is
    // compared. Without the starting index, the search would find the AcquireCredentialsHandleA of
    // the first acquisition, which precedes the release, and the order check would fail.
    uint64_t allocations = standinHeapStats().allocations;
    size_t before = standinJournalSize();

    GetParam().acquire(context);
    size_t freed = journalIndex("FreeCredentialsHandle", before);
    EXPECT_LT(freed, journalIndex("AcquireCredentialsHandleA", before));
    EXPECT_TRUE(sameHandle(lastCall("FreeCredentialsHandle").handle, first));
    EXPECT_EQ(package.count("DeleteSecurityContext"), 0u) << "the security context is kept";
    EXPECT_EQ(context->tokenData(), buffer);
    // With an identity the difference is 3, one block each for user, password and domain. For the
    // logged-on user it is 0.
    EXPECT_EQ(standinHeapStats().allocations - allocations, GetParam().identityGiven ? 3u : 0u)
        << "only the new identity copies, no new token buffer";

    // The second step has to join old and new: the security context from before the repeated
    // acquisition, the credential from after it, and the buffer that served both.
    context->makeSecondToken(challenge.data(), static_cast<uint32_t>(challenge.size()));
    FakeCall second = lastCall("InitializeSecurityContextA");
    EXPECT_TRUE(sameHandle(second.context, securityContext));
    EXPECT_TRUE(sameHandle(second.handle, lastCall("AcquireCredentialsHandleA").filledHandle));
    EXPECT_EQ(second.outputData, buffer);
}

TEST_P(AcquisitionTest, AFailedAcquisitionIsRecordedAndStillPreparesTheBuffer) {
    package.setAcquireStatus(SEC_E_LOGON_DENIED);
    GetParam().acquire(context);
    EXPECT_EQ(statusName(context->status()), "SEC_E_LOGON_DENIED");
    EXPECT_NE(context->tokenData(), nullptr);
    // Before a step has run, the length is the full capacity on offer, not the size of a token.
    EXPECT_EQ(context->tokenLength(), tokenCapacity);
    // A failed acquisition does not block the steps. The package is still called, with an empty
    // handle, and its answer replaces the recorded SEC_E_LOGON_DENIED. Failed bindings and refused
    // identities behave differently: there the step keeps the earlier status.
    context->makeFirstToken();
    EXPECT_TRUE(emptyHandle(lastCall("InitializeSecurityContextA").handle))
        << "no credential was filled";
    EXPECT_EQ(statusName(context->status()), "SEC_E_INVALID_HANDLE")
        << "the package's verdict on it";
}

// The functions take the context as an argument because the cases are built before a fixture, and
// so a context, exists.
INSTANTIATE_TEST_SUITE_P(
    BothKinds, AcquisitionTest,
    ::testing::Values(
        AcquisitionCase{"Default", [](ClientContext* c) { c->acquireDefault(); }, false},
        AcquisitionCase{"Identity",
                        [](ClientContext* c) { c->acquireWithIdentity("alice", "pw", "CORP"); },
                        true}),
    CaseName());

struct IdentityCase {
    const char* user;
    const char* password;
    const char* domain;
};

TEST_F(ClientContextTest, TheIdentityHoldsCopiesInTheRecordsOwnOrderWithTheirLengths) {
    // The first row has lengths 1, 2 and 3, so a text or length stored under the wrong field is
    // noticed. The second row checks that a length of 0 still comes with a real pointer to a
    // terminator.
    const IdentityCase cases[] = {{"u", "pw", "dom"}, {"", "", ""}, {"alice", "s3cret pw", "CORP"}};
    for (const IdentityCase& identity : cases) {
        // Local strings give the caller's texts known addresses, which the pointers seen by the
        // package must differ from.
        std::string user = identity.user, password = identity.password, domain = identity.domain;
        context->acquireWithIdentity(user.c_str(), password.c_str(), domain.c_str());
        FakeCall call = lastCall("AcquireCredentialsHandleA");
        ASSERT_TRUE(call.identityGiven);
        EXPECT_EQ(call.user, identity.user);
        EXPECT_EQ(call.password, identity.password);
        EXPECT_EQ(call.domain, identity.domain);
        EXPECT_EQ(call.userLength, strlen(identity.user));
        EXPECT_EQ(call.passwordLength, strlen(identity.password));
        EXPECT_EQ(call.domainLength, strlen(identity.domain));
        EXPECT_EQ(call.flags, SEC_WINNT_AUTH_IDENTITY_ANSI);
        // Fatal, because the lines below read through these pointers.
        ASSERT_FALSE(call.userPointerNull || call.passwordPointerNull || call.domainPointerNull)
            << "empty texts are still texts";
        EXPECT_NE(static_cast<const void*>(call.userPointer), user.c_str()) << "its own copy";
        EXPECT_NE(static_cast<const void*>(call.passwordPointer), password.c_str());
        EXPECT_NE(static_cast<const void*>(call.domainPointer), domain.c_str());
        // The acquisition has already returned here. Reading is still valid because the context
        // holds its copies until another identity replaces them or it is destroyed.
        EXPECT_EQ(call.userPointer[call.userLength], '\0');
        EXPECT_EQ(call.passwordPointer[call.passwordLength], '\0');
        EXPECT_EQ(call.domainPointer[call.domainLength], '\0');
    }
    // Three rounds leave 5 blocks and not 11, since each new identity releases the three copies of
    // the one before.
    EXPECT_EQ(standinHeapStats().live, 1 + 1 + 3) << "object, buffer, one identity's copies";
}

TEST_F(ClientContextTest, AcquiringForTheLoggedOnUserLeavesAnEarlierIdentityAlone) {
    context->acquireWithIdentity("alice", "pw", "CORP");
    int64_t held = standinHeapStats().live;
    context->acquireDefault();
    // The context still owns the copies for alice, but must not pass them on when asked for the
    // logged-on user.
    EXPECT_FALSE(lastCall("AcquireCredentialsHandleA").identityGiven);
    EXPECT_EQ(standinHeapStats().live, held) << "the copies are neither released nor remade";
}

TEST_F(ClientContextTest, TokenStepsPassTheFixedRequestAndTheFullBuffer) {
    context->acquireDefault();
    context->makeFirstToken();
    FakeCall first = lastCall("InitializeSecurityContextA");
    EXPECT_FALSE(first.contextGiven);
    EXPECT_FALSE(first.inputGiven);
    EXPECT_EQ(statusName(context->status()), "SEC_I_CONTINUE_NEEDED");

    const uint32_t handedOver = 7;  // fewer than the array holds: the length given is used
    context->makeSecondToken(challenge.data(), handedOver);
    FakeCall second = lastCall("InitializeSecurityContextA");
    ASSERT_TRUE(second.contextGiven);
    EXPECT_TRUE(sameHandle(second.context, first.filledHandle));
    ASSERT_TRUE(second.inputGiven);
    EXPECT_EQ(second.inputVersion, SECBUFFER_VERSION);
    EXPECT_EQ(second.inputBufferCount, 1u);
    EXPECT_EQ(second.inputType, SECBUFFER_TOKEN);
    EXPECT_EQ(second.input,
              std::vector<unsigned char>(challenge.begin(), challenge.begin() + handedOver));
    EXPECT_EQ(statusName(context->status()), "SEC_E_OK");

    // What does not depend on the step is checked for both calls alike, including that each writes
    // into the context's own buffer.
    for (const FakeCall& call : {first, second}) {
        expectFixedContextValues(call);
        ASSERT_TRUE(call.outputGiven);
        EXPECT_EQ(call.outputOffered, tokenCapacity);
        EXPECT_EQ(call.outputData, context->tokenData());
    }
}

TEST_F(ClientContextTest, TheTokenIsWhatThePackageWroteAndTheNextStepOffersAllAgain) {
    const std::vector<unsigned char> shortToken = FakeSecurityPackage::tokenOfSize(5, 1);
    const std::vector<unsigned char> answer = FakeSecurityPackage::tokenOfSize(301, 3);
    package.queueStep(FakeStep{SEC_I_CONTINUE_NEEDED, shortToken});
    package.queueStep(FakeStep{SEC_E_OK, answer});
    // Both answers are queued in advance and are used up in order, one for each step.
    context->acquireDefault();

    context->makeFirstToken();
    ASSERT_EQ(context->tokenLength(), shortToken.size());
    EXPECT_EQ(std::vector<unsigned char>(context->tokenData(),
                                         context->tokenData() + context->tokenLength()),
              shortToken);

    context->makeSecondToken(challenge.data(), static_cast<uint32_t>(challenge.size()));
    // The first step shortened the length to 5. Unless it is set back to the full capacity, the
    // second step would offer 5 bytes for an answer of 301.
    EXPECT_EQ(lastCall("InitializeSecurityContextA").outputOffered, tokenCapacity);
    ASSERT_EQ(context->tokenLength(), answer.size());
    EXPECT_EQ(std::vector<unsigned char>(context->tokenData(),
                                         context->tokenData() + context->tokenLength()),
              answer);
}

TEST_F(ClientContextTest, AFailedStepLeavesTheBufferAsThePackageReportedIt) {
    package.queueStep(FakeStep{SEC_E_INTERNAL_ERROR, {}, tokenCapacity});
    context->acquireDefault();
    // The package fails here while reporting a full buffer, and the context hands on both facts
    // unchanged. A step that is refused before reaching the package leaves a length of 0 instead.
    context->makeFirstToken();
    EXPECT_EQ(statusName(context->status()), "SEC_E_INTERNAL_ERROR");
    EXPECT_EQ(context->tokenLength(), tokenCapacity) << "the status, not the length, tells";
}

TEST_F(ClientContextTest, ASecondStepWithoutAContextPassesTheEmptyHandle) {
    context->acquireDefault();
    // The context leaves it to the package to judge the order of the steps: it makes the call with
    // a zero handle and records the answer.
    context->makeSecondToken(challenge.data(), static_cast<uint32_t>(challenge.size()));
    FakeCall step = lastCall("InitializeSecurityContextA");
    ASSERT_TRUE(step.contextGiven);
    EXPECT_TRUE(emptyHandle(step.context));
    EXPECT_EQ(statusName(context->status()), "SEC_E_INVALID_HANDLE");
}

TEST_F(ClientContextTest, AnotherFirstStepDeletesTheHeldContextBeforeStartingOver) {
    context->acquireDefault();
    context->makeFirstToken();
    SecHandle first = lastCall("InitializeSecurityContextA").filledHandle;
    size_t before = standinJournalSize();

    context->makeFirstToken();
    // Searched from the noted index because the first step already left an
    // InitializeSecurityContextA in the journal. The held context goes first, since the new handle
    // then takes its place.
    EXPECT_LT(journalIndex("DeleteSecurityContext", before),
              journalIndex("InitializeSecurityContextA", before));
    EXPECT_TRUE(sameHandle(lastCall("DeleteSecurityContext").handle, first));
    FakeCall second = lastCall("InitializeSecurityContextA");
    EXPECT_FALSE(second.contextGiven);
    EXPECT_FALSE(sameHandle(second.filledHandle, first));
}

TEST_F(ClientContextTest, DestructionReleasesTheContextThenTheCredentialThenTheLibrary) {
    context->acquireWithIdentity("alice", "pw", "CORP");
    context->makeFirstToken();
    SecHandle credential = lastCall("AcquireCredentialsHandleA").filledHandle;
    SecHandle securityContext = lastCall("InitializeSecurityContextA").filledHandle;
    size_t before = standinJournalSize();

    destroy();
    std::vector<std::string> events = journal();
    // Comparing the whole tail of the journal checks the order and also rules out extra events.
    // The library must go last because the two release functions are reached through the table it
    // handed out.
    EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(before),
                                       events.end()),
              (std::vector<std::string>{"DeleteSecurityContext", "FreeCredentialsHandle",
                                        "FreeLibrary"}));
    EXPECT_TRUE(sameHandle(lastCall("DeleteSecurityContext").handle, securityContext));
    EXPECT_TRUE(sameHandle(lastCall("FreeCredentialsHandle").handle, credential));
    EXPECT_EQ(standinReferences("security.dll"), 0);
    EXPECT_EQ(standinHeapStats().live, 0);
}

// The completion statuses, and some that must not complete, on either step.
struct CompletionCase {
    SECURITY_STATUS status;
    // True for the statuses with which a package asks for CompleteAuthToken before the token is
    // sent.
    bool completes;
};

void PrintTo(const CompletionCase& completion, std::ostream* out) {
    *out << statusName(completion.status);
}

// The parameter holds the status case, whether the second step returns it, and whether the table
// offers CompleteAuthToken. The accessors give these tuple positions a name.
class CompletionTest
    : public ClientContextTest,
      public ::testing::WithParamInterface<std::tuple<CompletionCase, bool, bool>> {
  protected:
    CompletionCase completion() const { return std::get<0>(GetParam()); }
    bool onSecondStep() const { return std::get<1>(GetParam()); }
    bool tableHasCompletion() const { return std::get<2>(GetParam()); }
};

TEST_P(CompletionTest, CompletesOnlyForTheCompletionStatusesWhenTheTableCan) {
    if (!tableHasCompletion()) {
        package.withoutExport("CompleteAuthToken");
    }
    // A completion that fails, or that the table cannot make, leaves no token: its status
    // replaces the step's.
    package.setCompleteStatus(SEC_E_INTERNAL_ERROR);
    // To put the tested status on the second step, the first one must end in an ordinary request
    // to continue.
    if (onSecondStep()) {
        package.queueStep(FakeStep{SEC_I_CONTINUE_NEEDED, FakeSecurityPackage::negotiateToken()});
    }
    package.queueStep(FakeStep{completion().status, FakeSecurityPackage::authenticateToken()});
    context->acquireDefault();
    context->makeFirstToken();
    if (onSecondStep()) {
        context->makeSecondToken(challenge.data(), static_cast<uint32_t>(challenge.size()));
    }

    bool expected = completion().completes && tableHasCompletion();
    // Fatal, because the checks on the completing call further down need that call to exist.
    ASSERT_EQ(package.count("CompleteAuthToken"), expected ? 1u : 0u);
    // A status that asks for no completion stands as it is. SEC_I_COMPLETE_NEEDED becomes
    // SEC_E_INTERNAL_ERROR, the failure arranged above, when the call can be made, and
    // SEC_E_UNSUPPORTED_FUNCTION when the table lacks it.
    SECURITY_STATUS status = !completion().completes ? completion().status
                             : tableHasCompletion()  ? SEC_E_INTERNAL_ERROR
                                                     : SEC_E_UNSUPPORTED_FUNCTION;
    EXPECT_EQ(statusName(context->status()), statusName(status));
    if (expected) {
        FakeCall completing = lastCall("CompleteAuthToken");
        EXPECT_TRUE(
            sameHandle(completing.handle, lastCall("InitializeSecurityContextA").filledHandle));
        EXPECT_EQ(completing.outputData, context->tokenData());
        // Unlike a token step, completion gets the size the step wrote and not the full capacity.
        EXPECT_EQ(completing.outputOffered, FakeSecurityPackage::authenticateToken().size())
            << "the descriptor of the token just written";
    }
}

// Five statuses on two steps with two kinds of table make 20 tests.
INSTANTIATE_TEST_SUITE_P(
    Statuses, CompletionTest,
    ::testing::Combine(::testing::Values(CompletionCase{SEC_I_COMPLETE_NEEDED, true},
                                         CompletionCase{SEC_I_COMPLETE_AND_CONTINUE, true},
                                         CompletionCase{SEC_I_CONTINUE_NEEDED, false},
                                         CompletionCase{SEC_E_OK, false},
                                         CompletionCase{SEC_E_INVALID_TOKEN, false}),
                       ::testing::Bool(), ::testing::Bool()));

TEST_F(ClientContextTest, ASuccessfulCompletionKeepsTheStepsStatus) {
    // Completion also succeeds with a status other than zero: SEC_I_CONTINUE_NEEDED is a positive,
    // informational value and must not replace the status of the step.
    for (SECURITY_STATUS completed : {SEC_E_OK, SEC_I_CONTINUE_NEEDED}) {
        package.setCompleteStatus(completed);
        package.queueStep(
            FakeStep{SEC_I_COMPLETE_AND_CONTINUE, FakeSecurityPackage::negotiateToken()});
        context->acquireDefault();
        context->makeFirstToken();
        EXPECT_EQ(statusName(context->status()), "SEC_I_COMPLETE_AND_CONTINUE")
            << statusName(completed);
        EXPECT_EQ(context->tokenLength(), FakeSecurityPackage::negotiateToken().size());
    }
}

TEST_F(ClientContextTest, WithoutATokenBufferAStepCallsNothingAndLeavesNoToken) {
    // The context object was allocated before this call, so the refusal falls on the next block
    // requested.
    standinHeapFailNth(1);  // the token buffer, the only block a default acquisition needs
    context->acquireDefault();
    // The missing buffer neither stops the acquisition nor changes its status. It first shows when
    // a token is asked for.
    EXPECT_EQ(package.count("AcquireCredentialsHandleA"), 1u);
    EXPECT_EQ(statusName(context->status()), "SEC_E_OK");

    context->makeFirstToken();
    EXPECT_EQ(statusName(context->status()), "SEC_E_INSUFFICIENT_MEMORY");
    EXPECT_EQ(context->tokenLength(), 0u);
    context->makeSecondToken(challenge.data(), static_cast<uint32_t>(challenge.size()));
    EXPECT_EQ(statusName(context->status()), "SEC_E_INSUFFICIENT_MEMORY");
    EXPECT_EQ(context->tokenLength(), 0u);
    EXPECT_EQ(package.count("InitializeSecurityContextA"), 0u);

    // A later acquisition tries again.
    context->acquireDefault();
    context->makeFirstToken();
    EXPECT_EQ(statusName(context->status()), "SEC_I_CONTINUE_NEEDED");
    EXPECT_EQ(lastCall("InitializeSecurityContextA").outputOffered, tokenCapacity);
}

TEST_F(ClientContextTest, AnIdentityThatCannotBeCopiedWholeIsNeverHandedToThePackage) {
    SecHandle old = {};
    int64_t withoutIdentity = 0;
    size_t acquisitions = 0;
    // Each round prepares an old identity, tries the new one with one allocation refused, and
    // checks the result. The last attempt meets no refusal, which is why the package has seen
    // alice at the end.
    size_t refused = refuseEachAllocation(
        [&] {
            // A new context for each round makes sure that the old identity, its credential and
            // the token buffer are in place before the refusal.
            destroy();
            context = createClientContext();
            ASSERT_NE(context, nullptr);
            context->acquireWithIdentity("old", "old pw", "OLD");
            old = lastCall("AcquireCredentialsHandleA").filledHandle;
            // Takes off the three copies of the old identity, leaving the object and the token
            // buffer: 5 - 3 = 2.
            withoutIdentity = standinHeapStats().live - 3;
            acquisitions = package.count("AcquireCredentialsHandleA");
        },
        [&] { context->acquireWithIdentity("alice", "pw", "CORP"); },
        [&](uint64_t) {
            EXPECT_EQ(package.count("AcquireCredentialsHandleA"), acquisitions);
            EXPECT_EQ(statusName(context->status()), "SEC_E_INSUFFICIENT_MEMORY");
            EXPECT_TRUE(sameHandle(lastCall("FreeCredentialsHandle").handle, old))
                << "the old identity's credential is not kept in place of the new one";
            EXPECT_EQ(standinHeapStats().live, withoutIdentity) << "no partial copies are held";
        });
    // A count of 3 also shows that the token buffer of the earlier acquisition is used again; a
    // new one would make it 4.
    EXPECT_EQ(refused, 3u) << "user, password and domain are copied";
    EXPECT_EQ(lastCall("AcquireCredentialsHandleA").user, "alice");
}

// A binding that cannot be made, each way it can fail.
struct BindingCase {
    const char* name;
    std::function<void(FakeSecurityPackage&)> arrange;
};

void PrintTo(const BindingCase& binding, std::ostream* out) { *out << binding.name; }

class BindingFailureTest : public ClientContextTest,
                           public ::testing::WithParamInterface<BindingCase> {};

TEST_P(BindingFailureTest, LeavesNoTableNoLibraryAndCallsNothing) {
    // Has to come before the first acquisition, because that is when the context binds the
    // library.
    GetParam().arrange(package);
    context->acquireWithIdentity("alice", "pw", "CORP");
    EXPECT_EQ(statusName(context->status()), "SEC_E_SECPKG_NOT_FOUND");
    // Trying again must not get past the failure with a table that is only partly usable.
    context->acquireDefault();
    EXPECT_EQ(statusName(context->status()), "SEC_E_SECPKG_NOT_FOUND");

    context->makeFirstToken();
    EXPECT_EQ(statusName(context->status()), "SEC_E_SECPKG_NOT_FOUND");
    EXPECT_EQ(context->tokenLength(), 0u);
    context->makeSecondToken(challenge.data(), static_cast<uint32_t>(challenge.size()));
    EXPECT_EQ(statusName(context->status()), "SEC_E_SECPKG_NOT_FOUND");
    EXPECT_EQ(context->tokenLength(), 0u);
    // Destroyed before the totals are read, so that a release call made on the way out would be
    // counted too.
    destroy();

    // The hand-out of the table is left out of this count because some causes, such as a missing
    // entry, only show after it.
    EXPECT_EQ(packageCalls(package), 0u);
    EXPECT_EQ(standinReferences("security.dll"), 0) << "whatever was loaded is released";
    EXPECT_EQ(standinReferences("secur32.dll"), 0);
    EXPECT_EQ(standinHeapStats().live, 0);
}

// The causes run from the version query through the export and the table to four of its entries.
// CompleteAuthToken is not among them: its absence matters only when a step asks for completion,
// as CompletionTest shows.
INSTANTIATE_TEST_SUITE_P(
    EachCause, BindingFailureTest,
    ::testing::Values(
        BindingCase{"VersionQueryFails",
                    [](FakeSecurityPackage&) { standinFailVersionQuery(true); }},
        BindingCase{"NeitherFamily",
                    [](FakeSecurityPackage&) { standinSetPlatformId(VER_PLATFORM_WIN32s); }},
        BindingCase{"NoInitSecurityInterface",
                    [](FakeSecurityPackage& p) { p.withoutExport("InitSecurityInterfaceA"); }},
        BindingCase{"NoTableHandedOut", [](FakeSecurityPackage& p) { p.withoutInterfaceTable(); }},
        BindingCase{
            "NoAcquisition",
            [](FakeSecurityPackage& p) { p.withoutTableEntry("AcquireCredentialsHandleA"); }},
        BindingCase{
            "NoTokenStep",
            [](FakeSecurityPackage& p) { p.withoutTableEntry("InitializeSecurityContextA"); }},
        BindingCase{"NoContextRelease",
                    [](FakeSecurityPackage& p) { p.withoutTableEntry("DeleteSecurityContext"); }},
        BindingCase{"NoCredentialRelease",
                    [](FakeSecurityPackage& p) { p.withoutTableEntry("FreeCredentialsHandle"); }}),
    CaseName());

TEST_F(ClientContextTest, TheNineXFamilyBindsSecur32) {
    // Set before the acquisition, since the platform family decides which library is bound.
    standinSetPlatformId(VER_PLATFORM_WIN32_WINDOWS);
    context->acquireDefault();
    EXPECT_EQ(standinLoadCalls("secur32.dll"), 1u);
    EXPECT_EQ(standinLoadCalls("security.dll"), 0u);
    EXPECT_EQ(statusName(context->status()), "SEC_E_OK");
    destroy();
    EXPECT_EQ(standinReferences("secur32.dll"), 0);
}

TEST_F(ClientContextTest, ThePasswordCopyIsWipedBeforeItIsReleased) {
    const std::string password = "s3cret pw";
    // The destroying round must come last: destroy() leaves the context null, and another round
    // would call a method on it.
    for (bool atDestruction : {false, true}) {
        context->acquireWithIdentity("alice", password.c_str(), "CORP");
        FakeCall call = lastCall("AcquireCredentialsHandleA");
        ASSERT_EQ(call.password, password);
        // The pointer recorded by the package is the address of the context's own copy, so the
        // watch can only be set once the acquisition has made it.
        watchRelease(call.passwordPointer, password.size());
        if (atDestruction) {
            destroy();
        } else {
            context->acquireWithIdentity("bob", "other", "CORP");
        }
        ASSERT_TRUE(releaseWatch.released) << atDestruction;
        EXPECT_EQ(releasedBytes(), std::string(password.size(), '\0')) << atDestruction;
    }
}

TEST_F(ClientContextTest, TheWatchSeesWhatAReleasedBlockHeld) {
    // The user name is no secret: its copy goes as it is, which shows that the watch reads
    // the block before it is released rather than after.
    context->acquireWithIdentity("alice", "pw", "CORP");
    // Five bytes cover the name without its terminator, so the result can be compared with the
    // plain literal.
    watchRelease(lastCall("AcquireCredentialsHandleA").userPointer, 5);
    context->acquireWithIdentity("bob", "other", "CORP");
    ASSERT_TRUE(releaseWatch.released);
    EXPECT_EQ(releasedBytes(), "alice");
}

// Each limit and one byte past it. Windows sets the same limits for accounts.
struct IdentityLimitCase {
    size_t user, password, domain;
    bool accepted;
};

TEST_F(ClientContextTest, AnIdentityPastThePlatformsLimitsIsRefusedBeforeThePackageSeesIt) {
    // The first row sits on all three limits at once. The next three pass one limit each and keep
    // the other texts at one character, so the cause is clear. The last length, 65536, becomes 0
    // when cut to 16 bits, so a check on the shortened value would miss it.
    const IdentityLimitCase cases[] = {
        {256, 256, 255, true}, {257, 1, 1, false},   {1, 257, 1, false},
        {1, 1, 256, false},    {1, 65536, 1, false},
    };
    for (const IdentityLimitCase& limits : cases) {
        SCOPED_TRACE(std::to_string(limits.user) + "/" + std::to_string(limits.password) + "/" +
                     std::to_string(limits.domain));
        // Each round starts from an accepted identity, so there is a credential and a password
        // copy to release and a good status to replace.
        context->acquireWithIdentity("alice", "old secret", "CORP");
        ASSERT_EQ(statusName(context->status()), "SEC_E_OK");
        FakeCall before = lastCall("AcquireCredentialsHandleA");
        // Ten is the length of the old password.
        watchRelease(before.passwordPointer, 10);
        size_t acquisitions = package.count("AcquireCredentialsHandleA");

        const std::string user(limits.user, 'u');
        const std::string password(limits.password, 'p');
        const std::string domain(limits.domain, 'd');
        context->acquireWithIdentity(user.c_str(), password.c_str(), domain.c_str());
        EXPECT_TRUE(releaseWatch.released) << "the old identity goes either way";
        EXPECT_EQ(releasedBytes(), std::string(10, '\0'));
        EXPECT_TRUE(sameHandle(lastCall("FreeCredentialsHandle").handle, before.filledHandle));
        // Runs in both outcomes. An accepted identity yields a token, while after a refusal the
        // step must leave the refusal's status standing and no token.
        context->makeFirstToken();
        if (limits.accepted) {
            EXPECT_EQ(package.count("AcquireCredentialsHandleA"), acquisitions + 1);
            EXPECT_EQ(lastCall("AcquireCredentialsHandleA").password, password);
            EXPECT_EQ(statusName(context->status()), "SEC_I_CONTINUE_NEEDED");
            continue;
        }
        EXPECT_EQ(package.count("AcquireCredentialsHandleA"), acquisitions) << "nothing acquired";
        // The old credential was freed and no new one acquired, so none is left.
        EXPECT_EQ(package.outstandingCredentials(), 0u);
        EXPECT_EQ(statusName(context->status()), "SEC_E_INVALID_PARAMETER");
        EXPECT_EQ(context->tokenLength(), 0u);
        size_t steps = package.count("InitializeSecurityContextA");
        context->makeSecondToken(challenge.data(), static_cast<uint32_t>(challenge.size()));
        EXPECT_EQ(statusName(context->status()), "SEC_E_INVALID_PARAMETER");
        EXPECT_EQ(package.count("InitializeSecurityContextA"), steps) << "no step without it";
    }
}

TEST_F(ClientContextTest, AnyAcquisitionAfterARefusalMakesTokensAgain) {
    // One character past the limit of 256 for a password.
    const std::string tooLong(257, 'p');
    for (bool explicitIdentity : {true, false}) {
        context->acquireWithIdentity("alice", tooLong.c_str(), "CORP");
        if (explicitIdentity) {
            context->acquireWithIdentity("alice", "pw", "CORP");
        } else {
            // The refusal is not tied to identities: an acquisition that uses none has to lift it
            // as well.
            context->acquireDefault();
        }
        context->makeFirstToken();
        EXPECT_EQ(statusName(context->status()), "SEC_I_CONTINUE_NEEDED") << explicitIdentity;
        EXPECT_EQ(context->tokenLength(), FakeSecurityPackage::negotiateToken().size());
    }
}

using ClientContextWithoutLibraryTest = StandinTest;

TEST_F(ClientContextWithoutLibraryTest, AMissingLibraryIsAFailedBindingToo) {
    ClientContext* context = createClientContext();
    ASSERT_NE(context, nullptr);
    context->acquireDefault();  // no package registered: a call would find no fake to answer
    EXPECT_EQ(statusName(context->status()), "SEC_E_SECPKG_NOT_FOUND");
    context->makeFirstToken();
    EXPECT_EQ(statusName(context->status()), "SEC_E_SECPKG_NOT_FOUND");
    // Comes before the last two checks, so that a FreeLibrary made during destruction would show
    // in the journal.
    destroyClientContext(context);
    EXPECT_EQ(standinJournalSize(), 0u) << "nothing loaded, nothing freed";
    EXPECT_EQ(standinHeapStats().live, 0);
}

}  // namespace
