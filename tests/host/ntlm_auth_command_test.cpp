#include <string>
#include <vector>

#include "tests/support/allocation_refusals.h"
#include "tests/support/fixtures.h"
#include "tests/support/security_expectations.h"

namespace {

using NtlmAuthTest = HostTest;

const char command[] = "ZEPAUTH_NTLMAUTH";

std::vector<unsigned char> challengeBytes() {
    std::vector<unsigned char> bytes = FakeSecurityPackage::tokenOfSize(96, 2);
    bytes[30] = 0;
    return bytes;
}

const std::string opening = FakeSecurityPackage::base64Of(FakeSecurityPackage::negotiateToken());
const std::string answering =
    FakeSecurityPackage::base64Of(FakeSecurityPackage::authenticateToken());
const std::string challenge = FakeSecurityPackage::base64Of(challengeBytes());

std::vector<std::string> secondCall(const std::string& fifth) {
    return {"token", "", "", "", fifth};
}

// What every call hands the host: both ints 0 and the empty result that it stored.
void expectEmptyResult(const CommandOutcome& outcome) {
    EXPECT_TRUE(outcome.found);
    EXPECT_FALSE(outcome.resultNull);
    EXPECT_EQ(outcome.result, "");
    EXPECT_TRUE(outcome.returnedStored);
    EXPECT_EQ(outcome.intOut1, 0);
    EXPECT_EQ(outcome.intOut2, 0);
}

TEST_F(NtlmAuthTest, AFullHandshakeDeliversEachTokenUnderTheFirstArgument) {
    expectEmptyResult(host.run(command, {"token"}));
    ASSERT_EQ(host.deliveries().size(), 1u);
    const Delivery& first = host.deliveries()[0];
    EXPECT_EQ(first.namePointer, host.lastArgPointers()[0]) << "the host's own name text";
    EXPECT_EQ(first.secondText, "");
    EXPECT_EQ(first.value, opening);
    EXPECT_EQ(first.length, opening.size()) << "without the NUL";
    EXPECT_EQ(standinLoadCalls("security.dll"), 1u);

    expectEmptyResult(host.run(command, secondCall(challenge)));
    ASSERT_EQ(host.deliveries().size(), 2u);
    const Delivery& second = host.deliveries()[1];
    EXPECT_EQ(second.namePointer, host.lastArgPointers()[0]);
    EXPECT_EQ(second.secondText, "");
    EXPECT_EQ(second.value, answering);
    EXPECT_EQ(second.length, answering.size());
    EXPECT_EQ(standinLoadCalls("security.dll"), 1u) << "a second call binds nothing";

    std::vector<FakeCall> steps = package.callsOf("InitializeSecurityContextA");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_FALSE(steps[0].inputGiven);
    EXPECT_TRUE(steps[1].contextGiven);
    EXPECT_EQ(steps[1].input, challengeBytes());
    FakeCall acquire = package.callsOf("AcquireCredentialsHandleA").at(0);
    EXPECT_EQ(acquire.package, "NTLM");
    EXPECT_FALSE(acquire.identityGiven) << "the logged-on user";
}

// Below five arguments a call opens a handshake, from five on it answers the challenge.
TEST_F(NtlmAuthTest, TheArgumentCountDecidesTheKindOfCall) {
    for (int32_t count = 1; count <= 8; ++count) {
        ASSERT_EQ(host.run(command, {"token"}).result, "");  // a handshake to answer
        std::vector<std::string> args = {"token", "two", "", "four", challenge, "six", "", "eight"};
        args.resize(static_cast<size_t>(count));
        size_t loads = standinLoadCalls("security.dll");
        host.clearDeliveries();
        expectEmptyResult(host.run(command, args));
        bool second = count >= 5;
        ASSERT_EQ(host.deliveries().size(), 1u) << count;
        EXPECT_EQ(host.deliveries()[0].value, second ? answering : opening) << count;
        EXPECT_EQ(standinLoadCalls("security.dll"), loads + (second ? 0 : 1)) << count;
        FakeCall step = package.callsOf("InitializeSecurityContextA").back();
        EXPECT_EQ(step.inputGiven, second) << count;
        if (second) {
            EXPECT_EQ(step.input, challengeBytes()) << count << ": the fifth argument";
        }
    }
}

TEST_F(NtlmAuthTest, ArgumentsTwoToFourHoldPlacesOnly) {
    const std::vector<std::string> fillers[] = {
        {"", "", ""}, {"x", "y", "z"}, {"a long text with blanks", "=", challenge}};
    for (const std::vector<std::string>& filler : fillers) {
        host.clearDeliveries();
        std::vector<std::string> first = {"token"};
        first.insert(first.end(), filler.begin(), filler.end());
        host.run(command, first);
        std::vector<std::string> second = first;
        second.push_back(challenge);
        host.run(command, second);
        ASSERT_EQ(host.deliveries().size(), 2u);
        EXPECT_EQ(host.deliveries()[0].value, opening);
        EXPECT_EQ(host.deliveries()[1].value, answering);
    }
}

TEST_F(NtlmAuthTest, TwoFirstCallsEachOpenANewHandshake) {
    host.run(command, {"token"});
    host.run(command, {"again"});
    ASSERT_EQ(host.deliveries().size(), 2u);
    EXPECT_EQ(host.deliveries()[1].name, "again");
    EXPECT_EQ(host.deliveries()[1].value, opening);
    EXPECT_EQ(package.count("AcquireCredentialsHandleA"), 2u);
    EXPECT_FALSE(package.callsOf("InitializeSecurityContextA").back().contextGiven);
    EXPECT_EQ(standinReferences("security.dll"), 1) << "one reference for the binding";
    EXPECT_EQ(package.outstandingCredentials(), 1u) << "the first handshake's given back";
    EXPECT_EQ(package.outstandingContexts(), 1u);
}

// Without a first argument there is no name to deliver under; the vector is not read at all.
TEST_F(NtlmAuthTest, ACallWithoutArgumentsStillOpensButDeliversNothing) {
    for (int32_t count : {0, -1, -7}) {
        expectEmptyResult(host.runRaw(command, nullptr, count));
        EXPECT_TRUE(host.deliveries().empty()) << count;
    }
    EXPECT_EQ(standinLoadCalls("security.dll"), 3u);
    EXPECT_EQ(package.count("InitializeSecurityContextA"), 3u);
    EXPECT_EQ(standinHeapStats().live, 0);
}

struct EmptyCase {
    const char* cause;
    std::vector<std::string> earlier;  // a call made before, empty for none
    std::vector<std::string> args;
    FakeStep step;
};

using NtlmAuthFailureTest = StandinTest;

// Whatever goes wrong, one value is delivered: the empty text, never an earlier token. Each
// case loads the module afresh, so that each starts from the state at load.
TEST_F(NtlmAuthFailureTest, AFailedStepDeliversTheEmptyValue) {
    const EmptyCase cases[] = {
        {"second call before any first", {}, secondCall(challenge), {SEC_E_OK, {}}},
        {"empty challenge", {"token"}, secondCall(""), {SEC_E_OK, {}}},
        // The real package has been seen to report a whole buffer's length on failure.
        {"refused step", {}, {"token"}, {SEC_E_INTERNAL_ERROR, {}, 2888}},
        {"refused answer", {"token"}, secondCall(challenge), {SEC_E_INVALID_TOKEN, {}, 100}},
        {"token of no bytes", {}, {"token"}, {SEC_I_CONTINUE_NEEDED, {}}},
    };
    for (const EmptyCase& empty : cases) {
        standinReset();
        FakeSecurityPackage package;
        TestHost host(ZEPAUTH_MODULE_PATH);
        ASSERT_TRUE(host.ok()) << host.error();
        if (!empty.earlier.empty()) {
            host.run(command, empty.earlier);
            ASSERT_EQ(host.deliveries().at(0).value, opening) << empty.cause;
        }
        package.queueStep(empty.step);
        host.clearDeliveries();
        expectEmptyResult(host.run(command, empty.args));
        ASSERT_EQ(host.deliveries().size(), 1u) << empty.cause;
        EXPECT_EQ(host.deliveries()[0].namePointer, host.lastArgPointers()[0]) << empty.cause;
        EXPECT_EQ(host.deliveries()[0].value, "") << empty.cause;
        EXPECT_EQ(host.deliveries()[0].length, 0u) << empty.cause;
    }
}

TEST_F(NtlmAuthTest, ATokenLargerThanAKilobyteIsDeliveredWhole) {
    package.setMaxToken(4096);
    std::vector<unsigned char> large = FakeSecurityPackage::tokenOfSize(3000, 1);
    package.queueStep(FakeStep{SEC_I_CONTINUE_NEEDED, large});
    host.run(command, {"token"});
    ASSERT_EQ(host.deliveries().size(), 1u);
    EXPECT_EQ(host.deliveries()[0].value, FakeSecurityPackage::base64Of(large));
    EXPECT_EQ(host.deliveries()[0].length, 4000u);
}

// What a call with a challenge does after a first call that delivered the empty value. Mostly
// the handshake is not open, and the call opens one instead of answering; two paths that no
// real package takes leave it open, and the call answers on the context held. Either way a
// first call, once the cause has gone, opens a new handshake that the next call answers: what
// a script does after any empty value.
enum class Then { opens, deliversEmpty, answersOnTheHeldContext };

struct EmptyFirstCallCase {
    const char* cause;
    bool finishedHandshakeBefore;
    void (*arrange)(FakeSecurityPackage& package);  // before the first call
    void (*mend)(void);                             // once the call with a challenge is made
    Then then;
};

void leaveAsItIs(void) {}

const EmptyFirstCallCase emptyFirstCallCases[] = {
    {"the package refuses the step", false,
     [](FakeSecurityPackage& package) {
         package.queueStep(FakeStep{SEC_E_INTERNAL_ERROR, {}});
     },
     leaveAsItIs, Then::opens},
    {"no security library", false, [](FakeSecurityPackage&) { standinFailLibraryLoads(true); },
     [] { standinFailLibraryLoads(false); }, Then::deliversEmpty},
    {"a token of 0 bytes that asks to continue", false,
     [](FakeSecurityPackage& package) {
         package.queueStep(FakeStep{SEC_I_CONTINUE_NEEDED, {}});
     },
     leaveAsItIs, Then::answersOnTheHeldContext},
    {"a failed version query, which keeps the binding before it", true,
     [](FakeSecurityPackage&) { standinFailVersionQuery(true); },
     [] { standinFailVersionQuery(false); }, Then::answersOnTheHeldContext},
};

using EmptyFirstCallTest = StandinTest;

TEST_F(EmptyFirstCallTest, ACallWithAChallengeOpensUnlessTheHandshakeIsStillOpen) {
    for (const EmptyFirstCallCase& empty : emptyFirstCallCases) {
        SCOPED_TRACE(empty.cause);
        standinReset();
        FakeSecurityPackage package;
        TestHost host(ZEPAUTH_MODULE_PATH);
        ASSERT_TRUE(host.ok()) << host.error();
        if (empty.finishedHandshakeBefore) {
            host.run(command, {"token"});
            host.run(command, secondCall(challenge));
            ASSERT_EQ(host.deliveries().at(1).value, answering);
        }
        empty.arrange(package);
        host.clearDeliveries();
        host.run(command, {"token"});
        ASSERT_EQ(host.deliveries().size(), 1u);
        EXPECT_EQ(host.deliveries()[0].value, "");
        const size_t steps = package.count("InitializeSecurityContextA");
        const SecHandle held =
            steps > 0 ? package.callsOf("InitializeSecurityContextA").back().filledHandle
                      : SecHandle{};

        host.clearDeliveries();
        host.run(command, secondCall(challenge));
        ASSERT_EQ(host.deliveries().size(), 1u);
        const std::string expected = empty.then == Then::opens           ? opening
                                     : empty.then == Then::deliversEmpty ? ""
                                                                         : answering;
        EXPECT_EQ(host.deliveries()[0].value, expected);
        if (empty.then == Then::deliversEmpty) {
            EXPECT_EQ(package.count("InitializeSecurityContextA"), steps);
        } else {
            FakeCall step = package.callsOf("InitializeSecurityContextA").back();
            bool answers = empty.then == Then::answersOnTheHeldContext;
            EXPECT_EQ(step.contextGiven, answers);
            EXPECT_EQ(step.inputGiven, answers) << "an opening step passes no challenge";
            if (answers) {
                EXPECT_TRUE(sameHandle(step.context, held));
                EXPECT_EQ(step.input, challengeBytes());
            }
        }

        empty.mend();
        host.clearDeliveries();
        host.run(command, {"token"});
        host.run(command, secondCall(challenge));
        ASSERT_EQ(host.deliveries().size(), 2u);
        EXPECT_EQ(host.deliveries()[0].value, opening) << "a first call opens a new handshake";
        EXPECT_EQ(host.deliveries()[1].value, answering);
        std::vector<FakeCall> remedy = package.callsOf("InitializeSecurityContextA");
        ASSERT_GE(remedy.size(), 2u);
        EXPECT_FALSE(remedy[remedy.size() - 2].contextGiven);
        EXPECT_EQ(remedy.back().input, challengeBytes());
    }
}

// A failed second call leaves the handshake open: a further call with a challenge asks the
// package again, on the same context.
TEST_F(EmptyFirstCallTest, AFailedAnswerLeavesTheHandshakeAnswering) {
    struct FailedAnswer {
        const char* cause;
        void (*arrange)(FakeSecurityPackage& package);
    };
    const FailedAnswer cases[] = {
        {"the package refuses the answer",
         [](FakeSecurityPackage& package) {
             package.queueStep(FakeStep{SEC_E_INVALID_TOKEN, {}});
         }},
        {"no memory for the challenge's bytes",
         [](FakeSecurityPackage&) { standinHeapFailNth(1); }},
    };
    for (const FailedAnswer& failed : cases) {
        SCOPED_TRACE(failed.cause);
        standinReset();
        FakeSecurityPackage package;
        TestHost host(ZEPAUTH_MODULE_PATH);
        ASSERT_TRUE(host.ok()) << host.error();
        host.run(command, {"token"});
        SecHandle opened = package.callsOf("InitializeSecurityContextA").back().filledHandle;
        failed.arrange(package);
        host.clearDeliveries();
        host.run(command, secondCall(challenge));
        standinHeapClearFaults();
        ASSERT_EQ(host.deliveries().size(), 1u);
        EXPECT_EQ(host.deliveries()[0].value, "");

        host.clearDeliveries();
        host.run(command, secondCall(challenge));
        ASSERT_EQ(host.deliveries().size(), 1u);
        EXPECT_EQ(host.deliveries()[0].value, answering);
        FakeCall again = package.callsOf("InitializeSecurityContextA").back();
        EXPECT_TRUE(again.contextGiven);
        EXPECT_TRUE(sameHandle(again.context, opened));
        EXPECT_EQ(package.count("AcquireCredentialsHandleA"), 1u);
    }
}

// A script that passes the whole header value, scheme and all, gives the package only the
// bytes of "NTLM" (the decoder stops at the blank): the package refuses them, and the script
// receives the empty value.
TEST_F(NtlmAuthTest, TheWholeHeaderValueInPlaceOfTheChallengeGivesTheEmptyValue) {
    host.run(command, {"token"});
    package.queueStep(FakeStep{SEC_E_INVALID_TOKEN, {}});
    host.clearDeliveries();
    host.run(command, secondCall("NTLM " + challenge));
    ASSERT_EQ(host.deliveries().size(), 1u);
    EXPECT_EQ(host.deliveries()[0].value, "");
    EXPECT_EQ(package.callsOf("InitializeSecurityContextA").back().input,
              (std::vector<unsigned char>{0x35, 0x32, 0xCC}));
}

// The allocations of one call, in the order in which it makes them, and what the call
// delivers when that one is refused.
struct RefusedAllocation {
    const char* what;
    bool tokenDelivered;  // the whole token; otherwise the empty text
    bool resultNull;      // the refused allocation was the result's
};

const std::vector<RefusedAllocation> openingAllocations = {
    {"the token area offered to the package", false, false},
    {"the token's Base64 text", false, false},
    {"the exact-size copy of that text", false, false},
    {"the module's copy of service 20's reply", true, false},
    {"the empty result", true, true},
};

// An answer decodes the challenge first; the rest is as for the opening.
const std::vector<RefusedAllocation> answeringAllocations = {
    {"the challenge's decoded bytes", false, false},
    {"the token area offered to the package", false, false},
    {"the token's Base64 text", false, false},
    {"the exact-size copy of that text", false, false},
    {"the module's copy of service 20's reply", true, false},
    {"the empty result", true, true},
};

// Each allocation of a call refused in turn: exactly one value is still delivered, the whole
// token or the empty text as the table says, and nothing is left allocated. The table lists
// every allocation of the call: the run after its last row refuses none and delivers the token.
TEST_F(NtlmAuthTest, AnExhaustedHeapCostsTheTokenButNeverTheDelivery) {
    for (bool second : {false, true}) {
        SCOPED_TRACE(second ? "the answer" : "the opening");
        const std::vector<RefusedAllocation>& rows =
            second ? answeringAllocations : openingAllocations;
        const std::string token = second ? answering : opening;
        CommandOutcome outcome = {};
        auto expectOneValue = [&](const std::string& value) {
            EXPECT_EQ(outcome.intOut1, 0);
            EXPECT_EQ(outcome.intOut2, 0);
            ASSERT_EQ(host.deliveries().size(), 1u);
            EXPECT_EQ(host.deliveries()[0].value, value);
            EXPECT_EQ(standinHeapStats().live, 0);
        };
        size_t refused = refuseEachAllocation(
            [&] {
                if (second) {
                    host.run(command, {"token"});
                }
                host.clearDeliveries();
            },
            [&] {
                outcome = host.run(
                    command, second ? secondCall(challenge) : std::vector<std::string>{"token"});
            },
            [&](uint64_t nth) {
                ASSERT_LE(nth, rows.size());
                const RefusedAllocation& row = rows[nth - 1];
                SCOPED_TRACE(row.what);
                EXPECT_EQ(outcome.resultNull, row.resultNull);
                expectOneValue(row.tokenDelivered ? token : "");
            });
        EXPECT_EQ(refused, rows.size());
        EXPECT_FALSE(outcome.resultNull);
        expectOneValue(token);
    }
}

}  // namespace
