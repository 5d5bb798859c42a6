// A whole handshake through each command path, run once for every allocation that it makes
// with exactly that allocation refused. The per-command tests show what each refusal costs;
// this one shows that no refusal anywhere in a handshake leaks, breaks the handler contract of
// a later command, or lets anything but the package's own token reach the script.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/allocation_refusals.h"
#include "tests/support/fixtures.h"

namespace {

// Which argument names the delivery of a command, if it delivers.
enum class Delivers { nothing, underFirst, underThird };

// What a token command hands the script: the package's token of its own step as Base64, the
// empty value, or no delivery at all.
enum class Seen { token, emptyValue, nothing };

// One allocation request of a command, in the order in which the command makes it, and what
// refusing it leaves: what this command delivers, and what each later token command of the
// handshake delivers. A command's last request is its result.
struct Allocation {
    const char* what;
    Seen own;
    Seen later;
};

struct Command {
    std::string name;
    std::vector<std::string> args;
    const char* result;  // the fixed result text
    Delivers delivers;
    std::vector<Allocation> allocations;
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

// Nothing is delivered after a failed encoding, nor for a challenge that could not be decoded;
// a step that could not be made delivers the empty value; the copy of the host's reply and the
// result cost no delivery.
const Allocation theResult = {"the result", Seen::token, Seen::token};
const Allocation theReplyCopy = {"the copy of service 20's reply", Seen::token, Seen::token};
const Allocation noContext = {"the context", Seen::nothing, Seen::nothing};
const Allocation noTokenBuffer = {"the token buffer", Seen::nothing, Seen::emptyValue};
const Allocation noIdentityCopy = {"a copy of the identity", Seen::nothing, Seen::emptyValue};

const Command initWithIdentity = {
    "ZEPAUTH_INIT",
    {"alice", "s3cret", "CORP"},
    initComplete,
    Delivers::nothing,
    {noContext, noIdentityCopy, noIdentityCopy, noIdentityCopy, noTokenBuffer, theResult}};
const Command initDefault = {
    "ZEPAUTH_INIT", {}, initComplete, Delivers::nothing, {noContext, noTokenBuffer, theResult}};
const Command firstToken = {
    "ZEPAUTH_FIRSTTOKEN",
    {"negotiate"},
    "",
    Delivers::underFirst,
    {{"the Base64 text", Seen::nothing, Seen::token}, theReplyCopy, theResult}};
const Command secondToken = {"ZEPAUTH_SECONDTOKEN",
                             {challenge, "", "authenticate"},
                             "",
                             Delivers::underThird,
                             {{"the decoded challenge", Seen::nothing, Seen::token},
                              {"the Base64 text", Seen::nothing, Seen::token},
                              theReplyCopy,
                              theResult}};
const Command shutdown = {"ZEPAUTH_SHUTDOWN", {}, "", Delivers::nothing, {theResult}};

// A refused first call leaves the handshake opening: the call with the challenge opens it,
// and delivers the package's token of that step.
const std::vector<Allocation> singleCommandStep = {
    {"the token area offered to the package", Seen::emptyValue, Seen::token},
    {"the token's Base64 text", Seen::emptyValue, Seen::token},
    {"the exact-size copy of that text", Seen::emptyValue, Seen::token},
    theReplyCopy,
    theResult};

std::vector<Allocation> withDecodedChallenge(std::vector<Allocation> step) {
    step.insert(step.begin(), {"the decoded challenge", Seen::emptyValue, Seen::token});
    return step;
}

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

// Each run starts from a freshly booted machine and a freshly loaded module.
class HandshakeRunner {
  public:
    void start() {
        host.reset();
        package.reset();
        standinReset();
        package = std::make_unique<FakeSecurityPackage>();
        for (size_t i = 0; i < writtenTokens.size(); ++i) {
            package->queueStep(FakeStep{writtenStatuses[i], writtenTokens[i]});
        }
        host = std::make_unique<TestHost>(ZEPAUTH_MODULE_PATH);
        ASSERT_TRUE(host->ok()) << host->error();
        begin = standinHeapStats();
    }

    PathRun run(const HandshakePath& path) {
        PathRun run = {};
        run.liveBefore = begin.live;
        for (const Command& command : path.commands) {
            StandinHeapStats before = standinHeapStats();
            CommandRun done = {};
            done.firstStep = package->count("InitializeSecurityContextA");
            host->clearDeliveries();
            done.outcome = host->run(command.name, command.args);
            done.deliveries = host->deliveries();
            done.argPointers = host->lastArgPointers();
            StandinHeapStats after = standinHeapStats();
            done.requests =
                after.allocations + after.failures - before.allocations - before.failures;
            done.steps = package->count("InitializeSecurityContextA") - done.firstStep;
            run.commands.push_back(done);
        }
        run.liveAfter = standinHeapStats().live;
        run.refusals = standinHeapStats().failures - begin.failures;
        run.libraryReferences = standinReferences("security.dll");
        run.outstandingInfo = package->outstandingInfo();
        run.outstandingCredentials = package->outstandingCredentials();
        run.outstandingContexts = package->outstandingContexts();
        return run;
    }

    ~HandshakeRunner() {
        host.reset();
        package.reset();
    }

  private:
    std::unique_ptr<FakeSecurityPackage> package;
    std::unique_ptr<TestHost> host;
    StandinHeapStats begin = {};
};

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

// The command's fixed result, or, when its own result was refused, the empty text
// ("ZEPAUTH_INIT" falls back to the empty result) or null; and exactly what the script sees.
void expectCommand(const Command& command, const CommandRun& run, bool resultRefused, Seen seen) {
    if (resultRefused && command.name == "ZEPAUTH_INIT") {
        EXPECT_FALSE(run.outcome.resultNull);
        EXPECT_EQ(run.outcome.result, "");
    } else if (resultRefused) {
        EXPECT_TRUE(run.outcome.resultNull);
    } else {
        EXPECT_FALSE(run.outcome.resultNull);
        EXPECT_EQ(run.outcome.result, command.result);
    }
    if (command.delivers == Delivers::nothing || seen == Seen::nothing) {
        EXPECT_TRUE(run.deliveries.empty());
        return;
    }
    ASSERT_EQ(run.deliveries.size(), 1u);
    const Delivery& delivery = run.deliveries[0];
    EXPECT_EQ(delivery.namePointer, deliveryName(command, run));
    EXPECT_EQ(delivery.secondText, "");
    if (seen == Seen::emptyValue) {
        EXPECT_EQ(delivery.value, "");
        return;
    }
    std::unique_ptr<std::string> token = tokenOfLastStep(run);
    ASSERT_NE(token, nullptr) << "a token step";
    EXPECT_EQ(delivery.value, *token) << "only what the package wrote in this step";
}

// Where the nth allocation request of a clean run lies: its command and its place there.
struct RequestPlace {
    size_t command;
    size_t index;
};

RequestPlace placeOf(const HandshakePath& path, uint64_t nth) {
    uint64_t before = 0;
    for (size_t i = 0; i < path.commands.size(); ++i) {
        size_t count = path.commands[i].allocations.size();
        if (nth <= before + count) {
            return {i, static_cast<size_t>(nth - before - 1)};
        }
        before += count;
    }
    ADD_FAILURE() << "allocation " << nth << " is past every command's table";
    return {path.commands.size(), 0};
}

class WholeHandshakeExhaustionTest : public StandinTest,
                                     public ::testing::WithParamInterface<HandshakePath> {};

TEST_P(WholeHandshakeExhaustionTest, EveryRefusedAllocationFallsBackWithoutALeak) {
    const HandshakePath& path = GetParam();
    const bool staged = path.commands.back().name == shutdown.name;
    HandshakeRunner runner;
    PathRun run = {};
    size_t refused = refuseEachAllocation(
        [&] { runner.start(); }, [&] { run = runner.run(path); },
        [&](uint64_t nth) {
            ASSERT_EQ(run.commands.size(), path.commands.size());
            EXPECT_EQ(run.refusals, 1u);
            RequestPlace place = placeOf(path, nth);
            ASSERT_LT(place.command, path.commands.size());
            const Allocation& allocation = path.commands[place.command].allocations[place.index];
            SCOPED_TRACE(path.commands[place.command].name + ": " + allocation.what);
            const bool resultRefused =
                place.index + 1 == path.commands[place.command].allocations.size();
            for (size_t i = 0; i < path.commands.size(); ++i) {
                const Command& command = path.commands[i];
                const CommandRun& done = run.commands[i];
                SCOPED_TRACE(command.name);
                EXPECT_TRUE(done.outcome.found);
                EXPECT_TRUE(done.outcome.returnedStored);
                EXPECT_EQ(done.outcome.intOut1, 0);
                EXPECT_EQ(done.outcome.intOut2, 0);
                Seen seen = i < place.command    ? Seen::token
                            : i == place.command ? allocation.own
                                                 : allocation.later;
                expectCommand(command, done, i == place.command && resultRefused, seen);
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
        });

    // The last run refused nothing: every command as the table lists it, with its own token.
    ASSERT_EQ(run.commands.size(), path.commands.size());
    size_t total = 0;
    for (size_t i = 0; i < path.commands.size(); ++i) {
        SCOPED_TRACE(path.commands[i].name);
        expectCommand(path.commands[i], run.commands[i], false, Seen::token);
        EXPECT_EQ(run.commands[i].requests, path.commands[i].allocations.size())
            << "the table lists every allocation of the command";
        total += path.commands[i].allocations.size();
    }
    EXPECT_EQ(refused, total);
    EXPECT_EQ(run.liveAfter, run.liveBefore);
}

INSTANTIATE_TEST_SUITE_P(
    EachCommandPath, WholeHandshakeExhaustionTest,
    ::testing::Values(
        HandshakePath{"StagedWithAnExplicitIdentity",
                      {initWithIdentity, firstToken, secondToken, shutdown}},
        HandshakePath{"StagedWithTheLoggedOnUser",
                      {initDefault, firstToken, secondToken, shutdown}},
        HandshakePath{"SingleCommand",
                      {{"ZEPAUTH_NTLMAUTH", {"token"}, "", Delivers::underFirst, singleCommandStep},
                       {"ZEPAUTH_NTLMAUTH",
                        {"token", "", "", "", challenge},
                        "",
                        Delivers::underFirst,
                        withDecodedChallenge(singleCommandStep)}}}),
    CaseName());

}  // namespace
