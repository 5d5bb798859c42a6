/*
 * Drives the staged commands through a test host and a fake security package, and checks which
 * arguments they read, what reaches the package and what is delivered to the host. "ZEPAUTH_INIT"
 * makes a context that outlives the command, the token commands step it and "ZEPAUTH_SHUTDOWN"
 * releases it, so what a command does depends on those run before it. The tests compare the host's
 * deliveries, the package's calls, the journal and the heap count before and after a command.
 * Failures come in two groups: package and setup failures as parameterized cases, and loops that
 * refuse one allocation at a time.
 */
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/allocation_refusals.h"
#include "tests/support/fixtures.h"
#include "tests/support/security_expectations.h"

namespace {

// An argument that a command must not read: any read of it faults.
const char* const unreadable = reinterpret_cast<const char*>(uintptr_t{16});

// "NTLMS" as Base64, and a token whose Base64 text needs a pad.
const char challengeText[] = "TlRMTVM=";
const std::string challengeBytes = "NTLMS";
const std::string token = "hello world";
// Eleven bytes are three groups of three and two bytes over: 12 characters, then three more and
// one pad, 16 in all.
const std::string tokenText = "aGVsbG8gd29ybGQ=";

std::vector<unsigned char> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::string textOf(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Takes a journal size noted before an action and returns the events added since, oldest first.
// Nothing added gives an empty vector.
std::vector<std::string> journalFrom(size_t from) {
    std::vector<std::string> events;
    for (size_t i = from; i < standinJournalSize(); ++i) {
        events.push_back(standinJournalAt(i));
    }
    return events;
}

// Gives the staged commands fixed arguments and reads the package's record of them. Tests that
// care about a count or a pointer call the host directly instead.
class StagedCommandsTest : public HostTest {
  protected:
    // Unloading does not release a context: each test ends the way a script should.
    void TearDown() override {
        // Does no harm in a test that has already shut down, since a shutdown without a context
        // does nothing.
        shutdown();
        EXPECT_EQ(standinHeapStats().live, 0);
    }

    CommandOutcome init() { return host.run("ZEPAUTH_INIT", {"alice", "pw", "CORP"}); }
    CommandOutcome firstToken() { return host.run("ZEPAUTH_FIRSTTOKEN", {"first"}); }
    CommandOutcome secondToken() {
        return host.run("ZEPAUTH_SECONDTOKEN", {challengeText, "second", "answer"});
    }
    CommandOutcome shutdown() { return host.run("ZEPAUTH_SHUTDOWN", {}); }

    // An entry that was not called gives a default FakeCall, because back() on an empty vector is
    // undefined. A test that must know a call was made compares the counts as well.
    FakeCall lastCall(const std::string& entry) const {
        std::vector<FakeCall> calls = package.callsOf(entry);
        return calls.empty() ? FakeCall() : calls.back();
    }
    // First and second tokens go through the same package entry, so this counts both kinds of
    // step.
    size_t steps() const { return package.count("InitializeSecurityContextA"); }
    size_t acquisitions() const { return package.count("AcquireCredentialsHandleA"); }

    // The name is compared by text and by address: a copy of the argument with the same characters
    // would fail. A wrong number of deliveries ends this helper before it indexes the list, but
    // the calling test goes on.
    void expectOneDelivery(const std::string& name, const std::string& value,
                           const char* argument) {
        ASSERT_EQ(host.deliveries().size(), 1u);
        const Delivery& delivery = host.deliveries()[0];
        EXPECT_EQ(delivery.name, name);
        EXPECT_EQ(delivery.namePointer, argument) << "the host's own argument, passed back";
        EXPECT_EQ(delivery.secondText, "");
        EXPECT_EQ(delivery.value, value);
        EXPECT_EQ(delivery.length, value.size());
    }
};

// An empty result is a real, empty text. Null is a different outcome, left for the case where even
// that text cannot be allocated.
void expectEmptyResult(const CommandOutcome& outcome) {
    EXPECT_FALSE(outcome.resultNull);
    EXPECT_EQ(outcome.result, "");
    EXPECT_EQ(outcome.intOut1, 0);
    EXPECT_EQ(outcome.intOut2, 0);
}

TEST_F(StagedCommandsTest, WithoutAContextTheOtherCommandsDoNothing) {
    auto runEach = [&] {
        expectEmptyResult(firstToken());
        expectEmptyResult(secondToken());
        expectEmptyResult(shutdown());
        expectEmptyResult(shutdown());
    };
    runEach();  // before any "ZEPAUTH_INIT"
    EXPECT_TRUE(package.calls().empty());

    init();
    shutdown();
    // The init and shutdown above make package calls and journal entries of their own, so both
    // sizes are noted after them and must then stand still.
    size_t calls = package.calls().size();
    size_t events = standinJournalSize();
    runEach();  // after "ZEPAUTH_SHUTDOWN"
    EXPECT_EQ(package.calls().size(), calls);
    EXPECT_EQ(standinJournalSize(), events);
    EXPECT_TRUE(host.deliveries().empty());
    EXPECT_EQ(standinHeapStats().live, 0);
}

TEST_F(StagedCommandsTest, FirstTokenDeliversTheTokensBase64UnderItsOnlyArgument) {
    init();
    package.queueStep(FakeStep{SEC_I_CONTINUE_NEEDED, bytesOf(token)});
    CommandOutcome outcome = firstToken();
    expectEmptyResult(outcome);
    expectOneDelivery("first", tokenText, host.lastArgPointers()[0]);
    // A first token opens a new security context, so the package is given none to continue.
    EXPECT_FALSE(lastCall("InitializeSecurityContextA").contextGiven);
}

TEST_F(StagedCommandsTest, FirstTokenWithAnotherCountStartsOverButDeliversNothing) {
    init();
    firstToken();
    host.clearDeliveries();
    for (int32_t count : {0, 2, -1}) {
        size_t before = steps();
        // Noted before the command runs, because the command's own step becomes the last call.
        // Each round must delete the handle that the round before it opened; the first round
        // deletes the one from firstToken() above.
        SecHandle held = lastCall("InitializeSecurityContextA").filledHandle;
        // The vector has two entries in every round; only the count passed beside it changes what
        // the command sees.
        expectEmptyResult(host.runWithCount("ZEPAUTH_FIRSTTOKEN", {"first", "other"}, count));
        EXPECT_EQ(steps(), before + 1) << count;
        EXPECT_FALSE(lastCall("InitializeSecurityContextA").contextGiven) << count;
        EXPECT_TRUE(sameHandle(lastCall("DeleteSecurityContext").handle, held)) << count;
    }
    EXPECT_TRUE(host.deliveries().empty());
}

TEST_F(StagedCommandsTest, SecondTokenAnswersOnTheOpenedContextUnderItsThirdArgument) {
    init();
    firstToken();
    // Must be taken before secondToken(), whose step replaces this one as the last call.
    SecHandle opened = lastCall("InitializeSecurityContextA").filledHandle;
    host.clearDeliveries();
    package.queueStep(FakeStep{SEC_E_OK, bytesOf(token)});

    expectEmptyResult(secondToken());
    FakeCall step = lastCall("InitializeSecurityContextA");
    ASSERT_TRUE(step.contextGiven);
    EXPECT_TRUE(sameHandle(step.context, opened));
    EXPECT_EQ(textOf(step.input), challengeBytes);
    expectOneDelivery("answer", tokenText, host.lastArgPointers()[2]);
}

// Leading blanks are skipped, a missing pad is accepted and decoding ends at the pad. "TlRMTVM"
// alone carries 7 * 6 = 42 bits, which is five bytes and two spare bits. The "QUJD" after a pad
// would add "ABC" if decoding went on, so only the decoded length, not the block's size, may reach
// the package.
TEST_F(StagedCommandsTest, TheChallengeHandsOverItsDecodedBytesWhateverItsLayout) {
    // Each decodes to the five bytes of "NTLMS" in a block of more than five bytes.
    const char* const layouts[] = {"TlRMTVM=", "TlRMTVM", " \t TlRMTVM=", "TlRMTVM=\r\nQUJD",
                                   "TlRMTVM=QUJD"};
    init();
    firstToken();
    for (const char* layout : layouts) {
        host.run("ZEPAUTH_SECONDTOKEN", {layout, "", "answer"});
        EXPECT_EQ(textOf(lastCall("InitializeSecurityContextA").input), challengeBytes)
            << "\"" << layout << "\"";
    }
}

// The whole header value, scheme and all, gives the package only the bytes of "NTLM" (the
// decoder stops at the blank): the package refuses them, and the script receives the empty
// value.
TEST_F(StagedCommandsTest, TheWholeHeaderValueInPlaceOfTheChallengeGivesTheEmptyValue) {
    init();
    firstToken();
    host.clearDeliveries();
    package.queueStep(FakeStep{SEC_E_INVALID_TOKEN, {}});
    expectEmptyResult(
        host.run("ZEPAUTH_SECONDTOKEN", {std::string("NTLM ") + challengeText, "", "answer"}));
    // N, T, L and M stand for 13, 19, 11 and 12 in Base64. Their bits 001101 010011 001011 001100
    // regroup into the three bytes 35, 32 and CC.
    EXPECT_EQ(lastCall("InitializeSecurityContextA").input,
              (std::vector<unsigned char>{0x35, 0x32, 0xCC}));
    expectOneDelivery("answer", "", host.lastArgPointers()[2]);
}

TEST_F(StagedCommandsTest, SecondTokenWithACountOtherThanThreeDoesNothing) {
    init();
    firstToken();
    host.clearDeliveries();
    // The open context from firstToken() matters: without one the command would do nothing
    // whatever its count, and the test would prove nothing about counts.
    size_t before = package.calls().size();
    for (int32_t count : {0, 1, 2, 4, -3}) {
        expectEmptyResult(host.runWithCount("ZEPAUTH_SECONDTOKEN",
                                            {challengeText, "second", "answer", "fourth"}, count));
    }
    EXPECT_EQ(package.calls().size(), before);
    EXPECT_TRUE(host.deliveries().empty());
}

TEST_F(StagedCommandsTest, SecondTokenNeverReadsItsSecondArgument) {
    init();
    firstToken();
    host.clearDeliveries();
    secondToken();
    ASSERT_EQ(host.deliveries().size(), 1u);
    // Copied, because clearing the deliveries would take the text away before it is compared with
    // the second run.
    const std::string withText = host.deliveries()[0].value;
    host.clearDeliveries();

    // A raw array is used because a string argument could not hold this pointer. If the command
    // touched the second entry, the run would fault instead of failing a check.
    const char* const args[] = {challengeText, unreadable, "answer", nullptr};
    expectEmptyResult(host.runRaw("ZEPAUTH_SECONDTOKEN", args, 3));
    expectOneDelivery("answer", withText, args[2]);
    EXPECT_EQ(textOf(lastCall("InitializeSecurityContextA").input), challengeBytes);
}

// One argument count and the identity the package must then be given. An argument beyond the count
// is expected as the empty text.
struct ShortInit {
    int32_t count;
    const char* user;
    const char* password;
    const char* domain;
};

TEST_F(StagedCommandsTest, InitReadsNoArgumentPastItsCountOrPastTheThird) {
    const ShortInit cases[] = {{1, "alice", "", ""},
                               {2, "alice", "s3cret", ""},
                               {3, "alice", "s3cret", "CORP"},
                               {5, "alice", "s3cret", "CORP"}};
    const char* const given[] = {"alice", "s3cret", "CORP"};
    for (const ShortInit& expected : cases) {
        // Entries past the count, and past the third one, fault if they are read.
        const char* args[5] = {unreadable, unreadable, unreadable, unreadable, unreadable};
        // Fills the smaller of count and three entries. A count of 2 leaves entries 2 to 4
        // unreadable; a count of 5 still leaves entries 3 and 4 unreadable, although the count
        // covers them.
        for (int32_t i = 0; i < expected.count && i < 3; ++i) {
            args[i] = given[i];
        }
        CommandOutcome outcome = host.runRaw("ZEPAUTH_INIT", args, expected.count);
        EXPECT_EQ(outcome.result, "init complete");
        FakeCall call = lastCall("AcquireCredentialsHandleA");
        ASSERT_TRUE(call.identityGiven) << "an explicit identity, never the logged-on user's";
        EXPECT_EQ(call.user, expected.user) << expected.count;
        EXPECT_EQ(call.password, expected.password) << expected.count;
        EXPECT_EQ(call.domain, expected.domain) << expected.count;
        // With a count of 1 the password and the domain are both empty, yet each must still be a
        // pointer to a text and not null.
        EXPECT_FALSE(call.passwordPointerNull || call.domainPointerNull);
        EXPECT_EQ(call.flags, SEC_WINNT_AUTH_IDENTITY_ANSI);
    }
    // No shutdown separates the four cases, so this also shows that an init on an existing context
    // acquires again, once per init.
    EXPECT_EQ(acquisitions(), 4u);
}

TEST_F(StagedCommandsTest, InitWithoutArgumentsTakesTheLoggedOnUser) {
    const char* const args[] = {unreadable, unreadable, unreadable};
    // A negative count is handled like 0. INT32_MIN is included because it has no positive
    // counterpart, so negating it would overflow.
    for (int32_t count : {0, -1, INT32_MIN}) {
        size_t before = acquisitions();
        EXPECT_EQ(host.runRaw("ZEPAUTH_INIT", args, count).result, "init complete");
        ASSERT_EQ(acquisitions(), before + 1) << count;
        EXPECT_FALSE(lastCall("AcquireCredentialsHandleA").identityGiven) << count;
    }
}

TEST_F(StagedCommandsTest, ASecondInitKeepsTheContextItsBufferAndItsSecurityContext) {
    init();
    firstToken();
    FakeCall opened = lastCall("InitializeSecurityContextA");
    SecHandle firstCredential = lastCall("AcquireCredentialsHandleA").filledHandle;
    // Counts what the context holds at this point: the object, three identity copies and the token
    // buffer.
    int64_t held = standinHeapStats().live;
    size_t before = standinJournalSize();

    EXPECT_EQ(host.run("ZEPAUTH_INIT", {"bob", "other", "CORP"}).result, "init complete");
    // The old credential is freed before the new one is acquired. No "DeleteSecurityContext"
    // appears, as the open security context outlives the change of user.
    EXPECT_EQ(journalFrom(before),
              (std::vector<std::string>{"FreeCredentialsHandle", "AcquireCredentialsHandleA"}));
    EXPECT_TRUE(sameHandle(lastCall("FreeCredentialsHandle").handle, firstCredential));
    EXPECT_EQ(standinHeapStats().live, held) << "new identity copies, no second object";

    // The answer mixes old and new: it continues the security context opened for alice and writes
    // to the same buffer, but passes the credential acquired for bob.
    secondToken();
    FakeCall answered = lastCall("InitializeSecurityContextA");
    EXPECT_TRUE(sameHandle(answered.context, opened.filledHandle));
    EXPECT_EQ(answered.outputData, opened.outputData);
    EXPECT_TRUE(sameHandle(answered.handle, lastCall("AcquireCredentialsHandleA").filledHandle));
    EXPECT_EQ(lastCall("AcquireCredentialsHandleA").user, "bob");
}

TEST_F(StagedCommandsTest, ShutdownReleasesWhatTheContextHeldAndOnlyOnce) {
    init();
    firstToken();
    size_t before = standinJournalSize();
    expectEmptyResult(shutdown());
    // The order matters: the first two are calls into the security library, so the library can be
    // let go only after them, and the security context goes before the credential it was opened
    // with.
    EXPECT_EQ(journalFrom(before),
              (std::vector<std::string>{"DeleteSecurityContext", "FreeCredentialsHandle",
                                        "FreeLibrary"}));
    EXPECT_EQ(standinReferences("security.dll"), 0);
    EXPECT_EQ(standinHeapStats().live, 0);

    size_t after = standinJournalSize();
    expectEmptyResult(shutdown());
    EXPECT_EQ(standinJournalSize(), after);
}

// Each way a token step can fail, ending in the step whose delivery is checked.
struct FailedStep {
    const char* name;
    // A token command that comes before the checked one is run without arguments, so it steps the
    // package but delivers nothing. Otherwise the test would find two deliveries instead of one.
    std::function<void(TestHost&, FakeSecurityPackage&)> run;
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const FailedStep& step, std::ostream* out) { *out << step.name; }

class FailedStepTest : public StagedCommandsTest,
                       public ::testing::WithParamInterface<FailedStep> {};

// The delivery is still made when the step fails: the host receives its name with an empty value,
// not silence. Each case must therefore end in a command that passes "token" as the name.
TEST_P(FailedStepTest, DeliversTheEmptyTextOnceAndNeverThePackagesBuffer) {
    GetParam().run(host, package);
    ASSERT_EQ(host.deliveries().size(), 1u);
    const Delivery& delivery = host.deliveries()[0];
    EXPECT_EQ(delivery.name, "token");
    EXPECT_EQ(delivery.secondText, "");
    EXPECT_EQ(delivery.value, "");
    EXPECT_EQ(delivery.length, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EachWay, FailedStepTest,
    ::testing::Values(
        FailedStep{"FirstStep",
                   [](TestHost& host, FakeSecurityPackage& package) {
                       host.run("ZEPAUTH_INIT", {"alice", "pw", "CORP"});
                       package.queueStep(FakeStep{SEC_E_INTERNAL_ERROR, {}, stagedTokenCapacity});
                       // The queued step fails but reports a length of stagedTokenCapacity, so the
                       // empty value has to follow from the status and not from a length of zero.
                       host.run("ZEPAUTH_FIRSTTOKEN", {"token"});
                   }},
        FailedStep{"SecondStep",
                   [](TestHost& host, FakeSecurityPackage& package) {
                       host.run("ZEPAUTH_INIT", {"alice", "pw", "CORP"});
                       host.run("ZEPAUTH_FIRSTTOKEN", {});
                       package.queueStep(FakeStep{SEC_E_INVALID_TOKEN, {}, stagedTokenCapacity});
                       host.run("ZEPAUTH_SECONDTOKEN", {challengeText, "", "token"});
                   }},
        FailedStep{"AfterARefusedAcquisition",
                   [](TestHost& host, FakeSecurityPackage& package) {
                       package.setAcquireStatus(SEC_E_LOGON_DENIED);
                       host.run("ZEPAUTH_INIT", {"alice", "wrong", "CORP"});
                       // The refused acquisition leaves a context without a credential. That is
                       // enough for a delivery; with no context at all there would be none.
                       host.run("ZEPAUTH_FIRSTTOKEN", {"token"});
                   }},
        FailedStep{"WithoutASecurityLibrary",
                   [](TestHost& host, FakeSecurityPackage&) {
                       // Set before the init, so that the whole run goes without a library.
                       standinSetPlatformId(VER_PLATFORM_WIN32s);
                       host.run("ZEPAUTH_INIT", {"alice", "pw", "CORP"});
                       host.run("ZEPAUTH_FIRSTTOKEN", {"token"});
                   }},
        FailedStep{"ALengthPastTheBuffer",
                   [](TestHost& host, FakeSecurityPackage& package) {
                       host.run("ZEPAUTH_INIT", {"alice", "pw", "CORP"});
                       package.queueStep(FakeStep{SEC_I_CONTINUE_NEEDED, {}, 20000});
                       // This step succeeds, but its length of 20000 is more than the token buffer
                       // holds. Encoding that many bytes would read past the buffer, so the token
                       // is dropped.
                       host.run("ZEPAUTH_FIRSTTOKEN", {"token"});
                   }},
        FailedStep{"AFailedCompletion",
                   [](TestHost& host, FakeSecurityPackage& package) {
                       host.run("ZEPAUTH_INIT", {"alice", "pw", "CORP"});
                       package.setCompleteStatus(SEC_E_INTERNAL_ERROR);
                       package.queueStep(FakeStep{SEC_I_COMPLETE_AND_CONTINUE,
                                                  FakeSecurityPackage::negotiateToken()});
                       // The status asks for a completion call, and that call fails. The negotiate
                       // token already written by the step must not go out uncompleted.
                       host.run("ZEPAUTH_FIRSTTOKEN", {"token"});
                   }},
        FailedStep{"ACompletionThatCannotBeMade",
                   [](TestHost& host, FakeSecurityPackage& package) {
                       package.withoutTableEntry("CompleteAuthToken");
                       host.run("ZEPAUTH_INIT", {"alice", "pw", "CORP"});
                       host.run("ZEPAUTH_FIRSTTOKEN", {});
                       package.queueStep(FakeStep{SEC_I_COMPLETE_NEEDED,
                                                  FakeSecurityPackage::authenticateToken()});
                       // The token needs a completion for which the package's table has no entry,
                       // so it is treated like a failed step.
                       host.run("ZEPAUTH_SECONDTOKEN", {challengeText, "", "token"});
                   }},
        FailedStep{"AfterAPasswordPastTheLimit",
                   [](TestHost& host, FakeSecurityPackage&) {
                       host.run("ZEPAUTH_INIT", {"alice", "pw", "CORP"});
                       // The first init succeeds, so a credential for alice existed. The refused
                       // 2000-character password must not leave that one in use: the next token is
                       // empty.
                       host.run("ZEPAUTH_INIT", {"alice", std::string(2000, 'p'), "CORP"});
                       host.run("ZEPAUTH_FIRSTTOKEN", {"token"});
                   }},
        FailedStep{"WithoutATokenBuffer",
                   [](TestHost& host, FakeSecurityPackage&) {
                       standinHeapFailNth(2);  // the object, then the token buffer
                       // Without arguments there are no identity copies, so the buffer is
                       // allocation 2. With the three copies of an explicit init it would be
                       // allocation 5.
                       host.run("ZEPAUTH_INIT", {});
                       host.run("ZEPAUTH_FIRSTTOKEN", {"token"});
                   }}),
    CaseName());

// The support loop over one command, whose int outputs stay 0 in every run, refused or not.
size_t refuseEachAllocationOf(const std::function<void()>& arrange,
                              const std::function<CommandOutcome()>& command,
                              const std::function<void(size_t, const CommandOutcome&)>& check) {
    // Shared by the lambdas below: the command stores its outcome here and the check of the same
    // round reads it, since the support loop passes on only the number of the refused allocation.
    CommandOutcome outcome = {};
    size_t refused = refuseEachAllocation(
        arrange,
        [&] {
            outcome = command();
            EXPECT_EQ(outcome.intOut1, 0);
            EXPECT_EQ(outcome.intOut2, 0);
        },
        [&](uint64_t nth) { check(static_cast<size_t>(nth), outcome); });
    // The number of allocations refused. The tests compare it with the length of their tables, so
    // an allocation added to a command or removed from one shows up.
    return refused;
}

// What "ZEPAUTH_INIT" leaves when one of its allocations is refused.
enum class Left { noContext, noCredential, noTokenBuffer, everything };

// Entry n - 1 of a table describes the run in which allocation n was refused. The first field is
// only a label for the failure trace.
struct InitFallback {
    const char* refused;
    Left left;
    bool resultCopied;
};

class InitExhaustionTest : public StagedCommandsTest {
  protected:
    void expectFallbacks(const std::vector<std::string>& args,
                         const std::vector<InitFallback>& fallbacks) {
        size_t acquired = 0;
        size_t refused = refuseEachAllocationOf(
            [&] {
                // Each round starts without a context. If one were kept, the init would reuse it
                // and its buffer, and the numbers would no longer match the table.
                shutdown();
                EXPECT_EQ(standinHeapStats().live, 0) << "nothing outlives the context";
                host.clearDeliveries();
                acquired = acquisitions();
            },
            [&] { return host.run("ZEPAUTH_INIT", args); },
            [&](size_t nth, const CommandOutcome& outcome) {
                ASSERT_LE(nth, fallbacks.size());
                const InitFallback& fallback = fallbacks[nth - 1];
                SCOPED_TRACE(fallback.refused);
                // Only one allocation is refused per round, so when the copy of "init complete"
                // fails, the empty text can still be allocated and the result is not null.
                EXPECT_FALSE(outcome.resultNull);
                EXPECT_EQ(outcome.result, fallback.resultCopied ? "init complete" : "");
                // A missing token buffer does not stop the acquisition. A missing context or
                // identity copy does.
                bool acquires =
                    fallback.left == Left::noTokenBuffer || fallback.left == Left::everything;
                ASSERT_EQ(acquisitions(), acquired + (acquires ? 1 : 0));
                if (acquires && !args.empty()) {
                    EXPECT_EQ(lastCall("AcquireCredentialsHandleA").user, args[0]);
                    EXPECT_EQ(lastCall("AcquireCredentialsHandleA").password, args[1]);
                    EXPECT_EQ(lastCall("AcquireCredentialsHandleA").domain, args[2]);
                }
                expectFirstTokenAfter(fallback.left);
            });
        EXPECT_EQ(refused, fallbacks.size());
    }

    // Shows what an init left behind by running a first token on it. Without a context nothing is
    // delivered; without a credential or a buffer the empty value is; with everything in place a
    // token is.
    void expectFirstTokenAfter(Left left) {
        size_t before = steps();
        firstToken();
        // A fresh context that never acquired has bound no table; one without a buffer has
        // nowhere for a token: neither calls the package.
        EXPECT_EQ(steps(), before + (left == Left::everything ? 1 : 0));
        if (left == Left::noContext) {
            EXPECT_TRUE(host.deliveries().empty());
            return;
        }
        ASSERT_EQ(host.deliveries().size(), 1u);
        EXPECT_EQ(host.deliveries()[0].value.empty(), left != Left::everything);
    }
};

// The rows follow the order of allocation: the object, three identity copies, the buffer, the
// result, six in all. A refused copy means no credential at all, not one with a part missing. The
// three copies share one fallback, so their order among themselves does not matter.
TEST_F(InitExhaustionTest, EachAllocationOfAnExplicitInitHasItsFallback) {
    expectFallbacks({"alice", "s3cret", "CORP"}, {{"the context", Left::noContext, true},
                                                  {"one identity copy", Left::noCredential, true},
                                                  {"another copy", Left::noCredential, true},
                                                  {"the last copy", Left::noCredential, true},
                                                  {"the token buffer", Left::noTokenBuffer, true},
                                                  {"the result", Left::everything, false}});
}

// The logged-on user needs no identity copies, which leaves three of the six allocations.
TEST_F(InitExhaustionTest, EachAllocationOfADefaultInitHasItsFallback) {
    expectFallbacks({}, {{"the context", Left::noContext, true},
                         {"the token buffer", Left::noTokenBuffer, true},
                         {"the result", Left::everything, false}});
}

// What a token command still does when one of its allocations is refused.
struct TokenFallback {
    const char* refused;
    // Whether the package was called, whether the host got a delivery and whether the command
    // returned a text instead of null.
    bool stepped;
    bool delivered;
    bool resultMade;
};

TEST_F(StagedCommandsTest, EachAllocationOfFirstTokenHasItsFallback) {
    init();
    firstToken();
    const std::string expected = host.deliveries().at(0).value;
    // Without memory for the Base64 text nothing is delivered, unlike a failed step, which
    // delivers the empty value. The copy of the reply comes after the delivery, so losing it
    // changes nothing the host can see.
    const TokenFallback fallbacks[] = {{"the Base64 text", true, false, true},
                                       {"the copy of the host's reply", true, true, true},
                                       {"the result", true, true, false}};
    int64_t held = 0;
    size_t before = 0;
    size_t refused = refuseEachAllocationOf(
        [&] {
            host.clearDeliveries();
            // Taken while the context exists, so it is not 0: the command may leave the context's
            // own blocks and nothing more.
            held = standinHeapStats().live;
            before = steps();
        },
        [&] { return firstToken(); },
        [&](size_t nth, const CommandOutcome& outcome) {
            ASSERT_LE(nth, 3u);
            const TokenFallback& fallback = fallbacks[nth - 1];
            SCOPED_TRACE(fallback.refused);
            EXPECT_EQ(steps(), before + 1);
            ASSERT_EQ(host.deliveries().size(), fallback.delivered ? 1u : 0u);
            if (fallback.delivered) {
                EXPECT_EQ(host.deliveries()[0].value, expected);
            }
            EXPECT_EQ(outcome.resultNull, !fallback.resultMade);
            EXPECT_EQ(standinHeapStats().live, held) << "only what the context holds";
        });
    EXPECT_EQ(refused, 3u);
}

TEST_F(StagedCommandsTest, EachAllocationOfSecondTokenHasItsFallback) {
    init();
    // The challenge is decoded before the package is called, so refusing that block stops both the
    // step and the delivery. The other three rows match those of a first token.
    const TokenFallback fallbacks[] = {{"the decoded challenge", false, false, true},
                                       {"the Base64 text", true, false, true},
                                       {"the copy of the host's reply", true, true, true},
                                       {"the result", true, true, false}};
    int64_t held = 0;
    size_t before = 0;
    size_t refused = refuseEachAllocationOf(
        [&] {
            // Opens a new security context for each round. It passes no name, so this preparation
            // makes no delivery.
            host.run("ZEPAUTH_FIRSTTOKEN", {});
            host.clearDeliveries();
            held = standinHeapStats().live;
            before = steps();
        },
        [&] { return secondToken(); },
        [&](size_t nth, const CommandOutcome& outcome) {
            ASSERT_LE(nth, 4u);
            const TokenFallback& fallback = fallbacks[nth - 1];
            SCOPED_TRACE(fallback.refused);
            EXPECT_EQ(steps(), before + (fallback.stepped ? 1 : 0));
            // In the round without a step, the last call is still the first token from the
            // preparation, which had no challenge to compare.
            if (fallback.stepped) {
                EXPECT_EQ(textOf(lastCall("InitializeSecurityContextA").input), challengeBytes);
            }
            ASSERT_EQ(host.deliveries().size(), fallback.delivered ? 1u : 0u);
            if (fallback.delivered) {
                EXPECT_FALSE(host.deliveries()[0].value.empty());
            }
            EXPECT_EQ(outcome.resultNull, !fallback.resultMade);
            EXPECT_EQ(standinHeapStats().live, held) << "only what the context holds";
        });
    EXPECT_EQ(refused, 4u);
}

TEST_F(StagedCommandsTest, ShutdownWithoutMemoryForItsResultStillReleasesEverything) {
    size_t refused = refuseEachAllocationOf(
        [&] {
            // The command under test destroys the context, so every round has to build a new one.
            init();
            firstToken();
        },
        [&] { return shutdown(); },
        [&](size_t, const CommandOutcome& outcome) {
            EXPECT_TRUE(outcome.resultNull);
            EXPECT_EQ(standinHeapStats().live, 0);
            EXPECT_EQ(standinReferences("security.dll"), 0);
            // Counted after the shutdown's own package calls, so the first token that follows must
            // add none.
            size_t calls = package.calls().size();
            firstToken();
            EXPECT_EQ(package.calls().size(), calls) << "the context is gone";
        });
    // A shutdown allocates only its empty result, so there is one round, and releasing the context
    // needs no memory.
    EXPECT_EQ(refused, 1u);
}

}  // namespace
