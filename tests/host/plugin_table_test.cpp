#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

using PluginTest = HostTest;

const char* const commandNames[] = {"ZEPAUTH_INIT", "ZEPAUTH_FIRSTTOKEN", "ZEPAUTH_SECONDTOKEN",
                                    "ZEPAUTH_SHUTDOWN", "ZEPAUTH_NTLMAUTH"};

TEST_F(PluginTest, HandsOutItsNameAndAFiveRowTableWithATerminator) {
    EXPECT_STREQ(host.displayName(), "Dudadarodivud Eduzerar");
    std::vector<TableRow> rows = host.walkTable();
    ASSERT_EQ(rows.size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(rows[i].name, commandNames[i]);
        EXPECT_EQ(rows[i].kind, "C");
        EXPECT_EQ(rows[i].zero, 0u);
        EXPECT_TRUE(rows[i].hasHandler);
        EXPECT_TRUE(rows[i].abortIsShared);
        EXPECT_NE(host.table()[i].abort, nullptr);
    }
    const hostabi::Row& terminator = host.table()[5];
    ASSERT_NE(terminator.name, nullptr);
    ASSERT_NE(terminator.kind, nullptr);
    EXPECT_STREQ(terminator.name, "");
    EXPECT_EQ(terminator.kind, terminator.name) << "one static empty text";
    EXPECT_EQ(terminator.zero, 0u);
    EXPECT_EQ(terminator.handler, nullptr);
    EXPECT_EQ(terminator.abort, nullptr);
}

TEST_F(PluginTest, ASecondExchangeHandsOutTheSameValues) {
    const char* name = host.displayName();
    const hostabi::Row* table = host.table();
    hostabi::ReleaseResult release = host.releaseRoutine();
    host.exchangeTables();
    // EXPECT_EQ on two char pointers compares addresses, so a second copy of the same name would
    // fail here.
    EXPECT_EQ(host.displayName(), name);
    EXPECT_EQ(host.table(), table);
    EXPECT_EQ(host.releaseRoutine(), release);
}

TEST_F(PluginTest, EveryHandlerClearsBothIntsAndReturnsWhatItStored) {
    for (const char* name : commandNames) {
        for (int32_t count : {-1, 0, 1, 3, 5}) {
            // A count of -1 gets an empty vector: cast straight to size_t it would ask for a huge
            // one.
            std::vector<std::string> args(count > 0 ? static_cast<size_t>(count) : 0, "arg");
            uint64_t before = standinHeapStats().allocations;
            CommandOutcome outcome = host.runWithCount(name, args, count);
            ASSERT_TRUE(outcome.found);
            EXPECT_EQ(outcome.intOut1, 0) << name;
            EXPECT_EQ(outcome.intOut2, 0) << name;
            EXPECT_TRUE(outcome.returnedStored) << name;
            EXPECT_FALSE(outcome.resultNull) << name;
            EXPECT_EQ(outcome.result, std::string(name) == "ZEPAUTH_INIT" ? "init complete" : "");
            EXPECT_GT(standinHeapStats().allocations, before) << "a fresh result every call";
        }
    }
}

TEST_F(PluginTest, ResultsAreReleasedWithTheModulesOwnRoutine) {
    for (const char* name : commandNames) {
        host.run(name, {});
    }
    // In the loop the shutdown runs before "ZEPAUTH_NTLMAUTH", so one more follows that command
    // before the heap must be empty.
    host.run("ZEPAUTH_SHUTDOWN", {});
    EXPECT_EQ(standinHeapStats().live, 0);
    // Releasing null must count for nothing: a counted release would put releases one above
    // allocations.
    host.releaseRoutine()(nullptr);
    EXPECT_EQ(standinHeapStats().releases, standinHeapStats().allocations);
}

TEST_F(PluginTest, InitFallsBackToTheEmptyResultAndThenToNull) {
    // This init leaves a context and a token buffer that later inits keep, so the first allocation
    // of those inits is their result. On a fresh module allocation 1 would be the context, and the
    // single fault below would hit that instead.
    host.run("ZEPAUTH_INIT", {});
    standinHeapFailFrom(1);
    CommandOutcome none = host.run("ZEPAUTH_INIT", {});
    EXPECT_TRUE(none.resultNull);
    EXPECT_EQ(none.intOut1, 0);
    EXPECT_EQ(none.intOut2, 0);
    standinHeapClearFaults();

    // Only the copy of "init complete" fails: the result is the empty text instead.
    standinHeapFailNth(1);
    CommandOutcome fallback = host.run("ZEPAUTH_INIT", {});
    EXPECT_FALSE(fallback.resultNull);
    EXPECT_EQ(fallback.result, "");
}

TEST_F(PluginTest, EmptyResultsFallBackToNullOnAnExhaustedHeap) {
    // No init has run, so these commands have no token work to do and the refused allocation is
    // the empty result itself. The fault stays on for all three.
    standinHeapFailFrom(1);
    for (const char* name : {"ZEPAUTH_FIRSTTOKEN", "ZEPAUTH_SECONDTOKEN", "ZEPAUTH_SHUTDOWN"}) {
        CommandOutcome outcome = host.run(name, {"a", "b", "c"});
        EXPECT_TRUE(outcome.resultNull) << name;
        EXPECT_EQ(outcome.intOut1, 0);
        EXPECT_EQ(outcome.intOut2, 0);
    }
}

TEST_F(PluginTest, AbortWritesExactlyTheTextWithNoLineEnd) {
    testing::internal::CaptureStderr();
    host.callAbort(0);
    host.callAbort(4);
    fflush(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "external abortexternal abort");
}

TEST_F(PluginTest, NoServiceOtherThanDeliveryIsEverCalled) {
    for (const char* name : commandNames) {
        host.run(name, {"a", "b", "c", "d", "e"});
    }
    EXPECT_EQ(host.otherServiceCalls(), 0u);
}

}  // namespace
