// soak [HANDSHAKES]: that many whole handshakes (100000 when not given) through each command
// path, in one process, with the module loaded once per path and the fake package answering.
// After every handshake the module heap must hold exactly what it held after loading: the
// working buffers of a handshake are all given back, and the staged commands' context goes
// with "ZEPAUTH_SHUTDOWN". Every handshake must also make the same number of allocations, so
// that nothing grows with use; that number is printed per path. Run it under LeakSanitizer or
// valgrind memcheck to see that nothing else leaks either. Exits 1 at the first fault found.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/standin/controls.h"
#include "tests/support/fake_security_package.h"
#include "tests/support/test_host.h"

namespace {

// The stand-in's own records (the fake package's calls, the journal) grow with every call.
// They are dropped this often, at a moment when the module holds nothing from the stand-in
// but what it held after loading; the module itself stays loaded.
const uint64_t handshakesPerPlatformReset = 1000;

const std::string challenge =
    FakeSecurityPackage::base64Of(FakeSecurityPackage::tokenOfSize(96, 2));
const std::string opening = FakeSecurityPackage::base64Of(FakeSecurityPackage::negotiateToken());
const std::string answering =
    FakeSecurityPackage::base64Of(FakeSecurityPackage::authenticateToken());

bool fail(const char* path, uint64_t handshake, const std::string& what) {
    fprintf(stderr, "soak: %s, handshake %llu: %s\n", path,
            static_cast<unsigned long long>(handshake), what.c_str());
    return false;
}

// The module heap's counters across platform resets, which zero the stand-in's.
class HeapLedger {
  public:
    int64_t live() const { return live_ + standinHeapStats().live; }
    uint64_t requests() const {
        StandinHeapStats now = standinHeapStats();
        return requests_ + now.allocations + now.failures;
    }
    void resetPlatform() {
        StandinHeapStats now = standinHeapStats();
        live_ += now.live;
        requests_ += now.allocations + now.failures;
        standinReset();
    }

  private:
    int64_t live_ = 0;
    uint64_t requests_ = 0;
};

struct Step {
    const char* command;
    std::vector<std::string> args;
    const char* result;
    const std::string* delivered;  // the one value delivered, or null for none
};

struct CommandPath {
    const char* name;
    std::vector<Step> steps;
    size_t handlesHeld;  // of each kind, after a handshake
};

bool handlesWithinBound(const CommandPath& path, uint64_t handshake,
                        const FakeSecurityPackage& package) {
    if (package.outstandingCredentials() > path.handlesHeld ||
        package.outstandingContexts() > path.handlesHeld) {
        return fail(path.name, handshake,
                    std::to_string(package.outstandingCredentials()) + " credentials and " +
                        std::to_string(package.outstandingContexts()) + " contexts outstanding");
    }
    return true;
}

bool runStep(const CommandPath& path, uint64_t handshake, TestHost& host, const Step& step) {
    host.clearDeliveries();
    CommandOutcome outcome = host.run(step.command, step.args);
    if (outcome.resultNull || outcome.result != step.result || outcome.intOut1 != 0 ||
        outcome.intOut2 != 0) {
        return fail(path.name, handshake,
                    std::string(step.command) + ": result \"" + outcome.result + "\" and its ints");
    }
    const std::vector<Delivery>& deliveries = host.deliveries();
    if (deliveries.size() != (step.delivered != nullptr ? 1u : 0u) ||
        (step.delivered != nullptr && deliveries[0].value != *step.delivered)) {
        return fail(path.name, handshake, std::string(step.command) + ": not its token");
    }
    return true;
}

struct PathFigures {
    uint64_t perHandshake;
    double seconds;
};

bool soak(const CommandPath& path, uint64_t handshakes, PathFigures* figures) {
    HeapLedger heap;
    heap.resetPlatform();
    auto package = std::make_unique<FakeSecurityPackage>();
    TestHost host(ZEPAUTH_MODULE_PATH);
    if (!host.ok()) {
        return fail(path.name, 0, "cannot load the module: " + host.error());
    }
    const int64_t baseline = heap.live();
    auto start = std::chrono::steady_clock::now();
    for (uint64_t handshake = 1; handshake <= handshakes; ++handshake) {
        uint64_t requests = heap.requests();
        for (const Step& step : path.steps) {
            if (!runStep(path, handshake, host, step)) {
                return false;
            }
        }
        if (!handlesWithinBound(path, handshake, *package)) {
            return false;
        }
        if (heap.live() != baseline) {
            return fail(path.name, handshake,
                        "module heap holds " + std::to_string(heap.live() - baseline) +
                            " more blocks than after loading");
        }
        uint64_t made = heap.requests() - requests;
        if (handshake == 1) {
            figures->perHandshake = made;
        } else if (made != figures->perHandshake) {
            return fail(path.name, handshake,
                        std::to_string(made) + " allocations, the first handshake made " +
                            std::to_string(figures->perHandshake));
        }
        if (handshake % handshakesPerPlatformReset == 0) {
            package.reset();
            heap.resetPlatform();
            package = std::make_unique<FakeSecurityPackage>();
        }
    }
    figures->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
}

bool parseCount(const char* text, uint64_t* count) {
    char* end = nullptr;
    unsigned long long value = strtoull(text, &end, 10);
    if (text[0] == '\0' || *end != '\0' || value == 0 || value > 100000000ull) {
        return false;
    }
    *count = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t handshakes = 100000;
    if (argc > 2 || (argc == 2 && !parseCount(argv[1], &handshakes))) {
        fprintf(stderr, "usage: soak [HANDSHAKES]   (1 to 100000000, default 100000)\n");
        return 2;
    }
    const CommandPath paths[] = {
        {"staged, explicit identity",
         {{"ZEPAUTH_INIT", {"alice", "s3cret", "CORP"}, "init complete", nullptr},
          {"ZEPAUTH_FIRSTTOKEN", {"negotiate"}, "", &opening},
          {"ZEPAUTH_SECONDTOKEN", {challenge, "", "authenticate"}, "", &answering},
          {"ZEPAUTH_SHUTDOWN", {}, "", nullptr}},
         0},
        {"staged, logged-on user",
         {{"ZEPAUTH_INIT", {}, "init complete", nullptr},
          {"ZEPAUTH_FIRSTTOKEN", {"negotiate"}, "", &opening},
          {"ZEPAUTH_SECONDTOKEN", {challenge, "", "authenticate"}, "", &answering},
          {"ZEPAUTH_SHUTDOWN", {}, "", nullptr}},
         0},
        {"ZEPAUTH_NTLMAUTH",
         {{"ZEPAUTH_NTLMAUTH", {"token"}, "", &opening},
          {"ZEPAUTH_NTLMAUTH", {"token", "", "", "", challenge}, "", &answering}},
         1},
    };
    printf("%-28s %11s %22s %9s %13s\n", "command path", "handshakes", "allocations/handshake",
           "seconds", "us/handshake");
    bool passed = true;
    for (const CommandPath& path : paths) {
        PathFigures figures = {};
        if (!soak(path, handshakes, &figures)) {
            passed = false;
            continue;
        }
        printf("%-28s %11llu %22llu %9.2f %13.2f\n", path.name,
               static_cast<unsigned long long>(handshakes),
               static_cast<unsigned long long>(figures.perHandshake), figures.seconds,
               figures.seconds * 1e6 / static_cast<double>(handshakes));
        fflush(stdout);
    }
    standinReset();
    printf(passed ? "soak: the module heap was back at its baseline after every handshake\n"
                  : "soak: FAILED\n");
    return passed ? 0 : 1;
}
