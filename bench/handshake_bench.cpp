// The cost of one whole handshake through each command path: the module loaded as a host
// loads it, driven through the test host, answered by the fake package on the stand-in
// platform. The figure is the module's work plus that of the host and the fake, which record
// every call; it is the ceiling of what the module adds to a real handshake, whose package
// work (a logon process, real cryptography) takes milliseconds. The allocations counter is
// the module heap's, per handshake.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/standin/controls.h"
#include "tests/support/fake_security_package.h"
#include "tests/support/test_host.h"

namespace {

const std::string challenge =
    FakeSecurityPackage::base64Of(FakeSecurityPackage::tokenOfSize(96, 2));
const std::string opening = FakeSecurityPackage::base64Of(FakeSecurityPackage::negotiateToken());
const std::string answering =
    FakeSecurityPackage::base64Of(FakeSecurityPackage::authenticateToken());

struct Step {
    std::string command;
    std::vector<std::string> args;
    const std::string* delivered;  // null when the command delivers nothing
};

using CommandPath = std::vector<Step>;

const CommandPath stagedExplicit = {
    {"ZEPAUTH_INIT", {"alice", "s3cret", "CORP"}, nullptr},
    {"ZEPAUTH_FIRSTTOKEN", {"negotiate"}, &opening},
    {"ZEPAUTH_SECONDTOKEN", {challenge, "", "authenticate"}, &answering},
    {"ZEPAUTH_SHUTDOWN", {}, nullptr}};
const CommandPath stagedDefault = {
    {"ZEPAUTH_INIT", {}, nullptr},
    {"ZEPAUTH_FIRSTTOKEN", {"negotiate"}, &opening},
    {"ZEPAUTH_SECONDTOKEN", {challenge, "", "authenticate"}, &answering},
    {"ZEPAUTH_SHUTDOWN", {}, nullptr}};
const CommandPath singleCommand = {
    {"ZEPAUTH_NTLMAUTH", {"token"}, &opening},
    {"ZEPAUTH_NTLMAUTH", {"token", "", "", "", challenge}, &answering}};

// A freshly booted stand-in with the fake package and the module loaded. The fake and the
// host keep a record of every call, so a long run starts a new session now and then, outside
// the timing, to keep those records small.
class Session {
  public:
    Session() {
        standinReset();
        package_ = std::make_unique<FakeSecurityPackage>();
        host_ = std::make_unique<TestHost>(ZEPAUTH_MODULE_PATH);
        if (!host_->ok()) {
            fprintf(stderr, "handshake_bench: %s\n", host_->error().c_str());
            exit(1);
        }
    }
    ~Session() {
        host_.reset();
        package_.reset();
        standinReset();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void handshake(const CommandPath& path) {
        for (const Step& step : path) {
            host_->clearDeliveries();
            benchmark::DoNotOptimize(host_->run(step.command, step.args));
        }
    }

    // A figure of a handshake that goes wrong would be pointless.
    void check(const CommandPath& path) {
        for (const Step& step : path) {
            host_->clearDeliveries();
            CommandOutcome outcome = host_->run(step.command, step.args);
            const std::vector<Delivery>& deliveries = host_->deliveries();
            bool delivered = step.delivered == nullptr
                                 ? deliveries.empty()
                                 : deliveries.size() == 1 && deliveries[0].value == *step.delivered;
            if (outcome.resultNull || !delivered || standinHeapStats().live < 0) {
                fprintf(stderr, "handshake_bench: %s does not do its work\n", step.command.c_str());
                exit(1);
            }
        }
        if (standinHeapStats().live != 0) {
            fprintf(stderr, "handshake_bench: the module heap is not empty after a handshake\n");
            exit(1);
        }
    }

  private:
    std::unique_ptr<FakeSecurityPackage> package_;
    std::unique_ptr<TestHost> host_;
};

const int64_t handshakesPerSession = 2048;

void wholeHandshake(benchmark::State& state, const CommandPath* path) {
    auto session = std::make_unique<Session>();
    session->check(*path);
    uint64_t allocations = 0;
    uint64_t checked = standinHeapStats().allocations;  // not part of the timed handshakes
    int64_t inSession = 0;
    for (auto _ : state) {
        session->handshake(*path);
        if (++inSession == handshakesPerSession) {
            state.PauseTiming();
            allocations += standinHeapStats().allocations - checked;
            checked = 0;
            session.reset();  // before the next boots: its destructor resets the stand-in
            session = std::make_unique<Session>();
            inSession = 0;
            state.ResumeTiming();
        }
    }
    allocations += standinHeapStats().allocations - checked;
    session->check(*path);  // the last session still worked
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// On a shared machine other work only ever adds time: with repetitions, the fastest run is
// the figure that says most about the code, reported as "min" beside the mean and median.
double fastest(const std::vector<double>& runs) {
    return *std::min_element(runs.begin(), runs.end());
}

BENCHMARK_CAPTURE(wholeHandshake, staged_explicit_identity, &stagedExplicit)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(wholeHandshake, staged_logged_on_user, &stagedDefault)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(wholeHandshake, ntlmauth, &singleCommand)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
