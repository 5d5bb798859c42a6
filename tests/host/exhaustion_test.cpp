// A whole handshake through each command path, run once for every allocation that it makes
// with exactly that allocation refused. The per-command tests show what each refusal costs;
// this one shows that no refusal anywhere in a handshake leaks, breaks the handler contract of
// a later command, or lets anything but the package's own token reach the script.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

// Which argument names the delivery of a command, if it delivers.
enum class Delivers { nothing, underFirst, underThird };

struct Command {
    std::string name;
    std::vector<std::string> args;
    const char* result;  // the fixed result text
    Delivers delivers;
};

struct HandshakePath {
    const char* name;
    std::vector<Command> commands;
};

void PrintTo(const HandshakePath& path, std::ostream* out) { *out << path.name; }

// What the package writes in the first and the second token step of every run. The steps
// are queued, so that the nth step of a run writes the nth token whichever command made it.
const std::vector<std::vector<unsigned char>> writtenTokens = {
    FakeSecurityPackage::tokenOfSize(40, 1), FakeSecurityPackage::tokenOfSize(200, 3)};
const SECURITY_STATUS writtenStatuses[] = {SEC_I_CONTINUE_NEEDED, SEC_E_OK};

const std::string challenge =
    FakeSecurityPackage::base64Of(FakeSecurityPackage::tokenOfSize(96, 2));

const char initComplete[] = "init complete";

Command initWith(std::vector<std::string> args) {
    return {"ZEPAUTH_INIT", std::move(args), initComplete, Delivers::nothing};
}
const Command firstToken = {"ZEPAUTH_FIRSTTOKEN", {"negotiate"}, "", Delivers::underFirst};
const Command secondToken = {
    "ZEPAUTH_SECONDTOKEN", {challenge, "", "authenticate"}, "", Delivers::underThird};
const Command shutdown = {"ZEPAUTH_SHUTDOWN", {}, "", Delivers::nothing};

// What one command did in one run.
struct CommandRun {
    CommandOutcome outcome;
    std::vector<Delivery> deliveries;
    std::vector<const char*> argPointers;
    uint64_t requests;  // allocation requests, refused ones included
    size_t firstStep;   // index of its first token step among the run's steps
    size_t steps;       // token steps it made
};

struct PathRun {
    std::vector<CommandRun> commands;
    int64_t liveBefore, liveAfter;
    uint64_t refusals;
    int libraryReferences;  // of the security library, after the last command
    int outstandingInfo;    // package records not given back
    size_t outstandingCredentials, outstandingContexts;  // handles not given back
};

// Each run starts from a freshly booted machine and a freshly loaded module; nth 0 refuses
// nothing, n the nth allocation request counted from the handshake's start.
PathRun runPath(const HandshakePath& path, uint64_t nth) {
    standinReset();
    FakeSecurityPackage package;
    for (size_t i = 0; i < writtenTokens.size(); ++i) {
        package.queueStep(FakeStep{writtenStatuses[i], writtenTokens[i]});
    }
    TestHost host(ZEPAUTH_MODULE_PATH);
    EXPECT_TRUE(host.ok()) << host.error();
    PathRun run = {};
    if (!host.ok()) {
        return run;
    }
    StandinHeapStats start = standinHeapStats();
    run.liveBefore = start.live;
    standinHeapFailNth(nth);
    for (const Command& command : path.commands) {
        StandinHeapStats before = standinHeapStats();
        CommandRun done = {};
        done.firstStep = package.count("InitializeSecurityContextA");
        host.clearDeliveries();
        done.outcome = host.run(command.name, command.args);
        done.deliveries = host.deliveries();
        done.argPointers = host.lastArgPointers();
        StandinHeapStats after = standinHeapStats();
        done.requests = after.allocations + after.failures - before.allocations - before.failures;
        done.steps = package.count("InitializeSecurityContextA") - done.firstStep;
        run.commands.push_back(done);
    }
    standinHeapClearFaults();
    run.liveAfter = standinHeapStats().live;
    run.refusals = standinHeapStats().failures - start.failures;
    run.libraryReferences = standinReferences("security.dll");
    run.outstandingInfo = package.outstandingInfo();
    run.outstandingCredentials = package.outstandingCredentials();
    run.outstandingContexts = package.outstandingContexts();
    return run;
}

// The Base64 text of what the package wrote in the last token step of a command, or null
// when the command made no step.
std::unique_ptr<std::string> tokenOfLastStep(const CommandRun& run) {
    if (run.steps == 0) {
        return nullptr;
    }
    size_t step = run.firstStep + run.steps - 1;
    EXPECT_LT(step, writtenTokens.size()) << "a handshake makes two token steps at most";
    if (step >= writtenTokens.size()) {
        return nullptr;
    }
    return std::make_unique<std::string>(FakeSecurityPackage::base64Of(writtenTokens[step]));
}

const char* deliveryName(const Command& command, const CommandRun& run) {
    size_t index = command.delivers == Delivers::underFirst ? 0 : 2;
    return index < run.argPointers.size() ? run.argPointers[index] : nullptr;
}

// A command untouched by any refusal: its fixed result, and the token of its own step.
void expectCleanCommand(const Command& command, const CommandRun& run) {
    EXPECT_FALSE(run.outcome.resultNull);
    EXPECT_EQ(run.outcome.result, command.result);
    if (command.delivers == Delivers::nothing) {
        EXPECT_TRUE(run.deliveries.empty());
        return;
    }
    ASSERT_EQ(run.deliveries.size(), 1u);
    std::unique_ptr<std::string> token = tokenOfLastStep(run);
    ASSERT_NE(token, nullptr) << "a token step";
    EXPECT_EQ(run.deliveries[0].value, *token);
    EXPECT_EQ(run.deliveries[0].namePointer, deliveryName(command, run));
}

// A command at or after the refusal: its fixed result unless its own result was refused,
// then the empty text ("ZEPAUTH_INIT" falls back to the empty result) or null; at most one
// delivery, exactly one for "ZEPAUTH_NTLMAUTH", of the empty text or the package's token.
void expectFallback(const Command& command, const CommandRun& run, bool resultRefused) {
    if (resultRefused && command.name == "ZEPAUTH_INIT") {
        EXPECT_FALSE(run.outcome.resultNull);
        EXPECT_EQ(run.outcome.result, "");
    } else if (resultRefused) {
        EXPECT_TRUE(run.outcome.resultNull);
    } else {
        EXPECT_FALSE(run.outcome.resultNull);
        EXPECT_EQ(run.outcome.result, command.result);
    }
    if (command.delivers == Delivers::nothing) {
        EXPECT_TRUE(run.deliveries.empty());
        return;
    }
    if (command.name == "ZEPAUTH_NTLMAUTH") {
        ASSERT_EQ(run.deliveries.size(), 1u) << "one value whatever happens";
    }
    ASSERT_LE(run.deliveries.size(), 1u);
    if (run.deliveries.empty()) {
        return;
    }
    const Delivery& delivery = run.deliveries[0];
    EXPECT_EQ(delivery.namePointer, deliveryName(command, run));
    EXPECT_EQ(delivery.secondText, "");
    if (!delivery.value.empty()) {
        std::unique_ptr<std::string> token = tokenOfLastStep(run);
        ASSERT_NE(token, nullptr) << "a token without a step: " << delivery.value;
        EXPECT_EQ(delivery.value, *token) << "only what the package wrote in this step";
    }
}

class WholeHandshakeExhaustionTest : public StandinTest,
                                     public ::testing::WithParamInterface<HandshakePath> {};

TEST_P(WholeHandshakeExhaustionTest, EveryRefusedAllocationFallsBackWithoutALeak) {
    const HandshakePath& path = GetParam();
    const bool staged = path.commands.back().name == shutdown.name;
    PathRun clean = runPath(path, 0);
    ASSERT_EQ(clean.commands.size(), path.commands.size());
    uint64_t total = 0;
    for (size_t i = 0; i < path.commands.size(); ++i) {
        SCOPED_TRACE(path.commands[i].name);
        expectCleanCommand(path.commands[i], clean.commands[i]);
        EXPECT_GT(clean.commands[i].requests, 0u) << "at least the result";
        total += clean.commands[i].requests;
    }
    EXPECT_EQ(clean.liveAfter, clean.liveBefore);

    for (uint64_t nth = 1; nth <= total; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(total));
        PathRun run = runPath(path, nth);
        ASSERT_EQ(run.commands.size(), path.commands.size());
        EXPECT_EQ(run.refusals, 1u);
        // Up to the refusal the run is the clean run; this finds the command that made it.
        uint64_t before = 0;
        size_t refusedIn = 0;
        while (before + clean.commands[refusedIn].requests < nth) {
            before += clean.commands[refusedIn].requests;
            ++refusedIn;
        }
        // Every command makes its result last, after its own work.
        bool resultRefused = nth == before + clean.commands[refusedIn].requests;
        for (size_t i = 0; i < path.commands.size(); ++i) {
            const Command& command = path.commands[i];
            const CommandRun& done = run.commands[i];
            SCOPED_TRACE(command.name);
            EXPECT_TRUE(done.outcome.found);
            EXPECT_TRUE(done.outcome.returnedStored);
            EXPECT_EQ(done.outcome.intOut1, 0);
            EXPECT_EQ(done.outcome.intOut2, 0);
            if (i < refusedIn) {
                expectCleanCommand(command, done);
            } else {
                expectFallback(command, done, i == refusedIn && resultRefused);
            }
        }
        EXPECT_EQ(run.liveAfter, run.liveBefore) << "every block given back";
        EXPECT_EQ(run.outstandingInfo, 0);
        if (staged) {
            EXPECT_EQ(run.libraryReferences, 0) << "the shutdown released the library";
            EXPECT_EQ(run.outstandingCredentials, 0u);
            EXPECT_EQ(run.outstandingContexts, 0u);
        } else {
            // Held for the next handshake, which gives them back before it opens.
            EXPECT_LE(run.libraryReferences, 1);
            EXPECT_LE(run.outstandingCredentials, 1u);
            EXPECT_LE(run.outstandingContexts, 1u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachCommandPath, WholeHandshakeExhaustionTest,
    ::testing::Values(
        HandshakePath{"StagedWithAnExplicitIdentity",
                      {initWith({"alice", "s3cret", "CORP"}), firstToken, secondToken, shutdown}},
        HandshakePath{"StagedWithTheLoggedOnUser",
                      {initWith({}), firstToken, secondToken, shutdown}},
        HandshakePath{
            "SingleCommand",
            {{"ZEPAUTH_NTLMAUTH", {"token"}, "", Delivers::underFirst},
             {"ZEPAUTH_NTLMAUTH", {"token", "", "", "", challenge}, "", Delivers::underFirst}}}),
    CaseName());

}  // namespace
