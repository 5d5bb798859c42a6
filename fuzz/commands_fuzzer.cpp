// libFuzzer target for the command layer: each input is a short script of the five commands,
// with any argument count from -2 to 7 and any argument texts, run through the test host
// against the fake security package, which the same input programs: the statuses and tokens
// of its steps, its cbMaxToken, a missing export or table entry, the platform it runs on,
// and heap failures at any point. After every command the harness checks what the host saw:
//   - both int outputs 0, and the fixed result (null, or "" for "ZEPAUTH_INIT", only when
//     the heap refused an allocation during that command);
//   - deliveries only where the command's rules allow them: "ZEPAUTH_NTLMAUTH" exactly one
//     per call with a count of 1 or more, "ZEPAUTH_FIRSTTOKEN" one when a context is held and
//     the count is 1, "ZEPAUTH_SECONDTOKEN" one when a context is held and the count is 3
//     (either may lose it to a refused allocation), the other two never;
//   - a delivered non-empty value is the Base64 text of exactly the token that the package
//     wrote in that command's own step, never a failed step's buffer or an earlier token.
// Each input ends with "ZEPAUTH_SHUTDOWN", after which the module heap must be empty;
// LeakSanitizer, AddressSanitizer and UndefinedBehaviorSanitizer watch the rest.
//
// The module's objects are linked into this program rather than loaded as a shared object,
// so that its code carries the fuzzer's coverage; an instrumented library cannot be loaded
// and unloaded for every input. The test host loads "the module" from the empty path, which
// is this program itself. What unloading would do, resetModuleState does: it sets every
// variable of the module back to its value at load (tests/support/module_state.cpp). The build
// (fuzz/commands.cmake) refuses to link when the module gains a variable that is not listed there.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/active_context.h"
#include "tests/standin/controls.h"
#include "tests/support/fake_security_package.h"
#include "tests/support/module_state.h"
#include "tests/support/test_host.h"

namespace {

#define EXPECT_THAT(condition, ...)                               \
    do {                                                          \
        if (!(condition)) {                                       \
            fprintf(stderr, "commands_fuzzer: %s: ", #condition); \
            fprintf(stderr, __VA_ARGS__);                         \
            fprintf(stderr, "\n");                                \
            abort();                                              \
        }                                                         \
    } while (0)

// Reads the input front to back; past its end every byte reads as 0.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return position_ >= size_; }
    uint8_t byte() { return done() ? 0 : data_[position_++]; }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
    std::string text(const std::string& challenge) {
        uint8_t length = byte();
        // A byte that picks a real challenge, so that second steps get one often.
        if (length == 255) {
            return challenge;
        }
        size_t available = size_ - (done() ? size_ : position_);
        size_t taken = length < available ? length : available;
        std::string text(reinterpret_cast<const char*>(data_ + position_), taken);
        position_ += taken;
        return text;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

const SECURITY_STATUS statuses[16] = {
    SEC_E_OK,
    SEC_I_CONTINUE_NEEDED,
    SEC_I_COMPLETE_NEEDED,
    SEC_I_COMPLETE_AND_CONTINUE,
    SEC_E_INVALID_TOKEN,
    SEC_E_INVALID_HANDLE,
    SEC_E_INTERNAL_ERROR,
    SEC_E_LOGON_DENIED,
    SEC_E_BUFFER_TOO_SMALL,
    SEC_E_INSUFFICIENT_MEMORY,
    SEC_E_SECPKG_NOT_FOUND,
    SEC_E_NO_CREDENTIALS,
    static_cast<SECURITY_STATUS>(0x00000001),  // success codes that no package uses
    static_cast<SECURITY_STATUS>(0x7FFFFFFF),
    static_cast<SECURITY_STATUS>(0x80000000),
    static_cast<SECURITY_STATUS>(0xFFFFFFFF),
};

const char* const commandNames[5] = {"ZEPAUTH_INIT", "ZEPAUTH_FIRSTTOKEN", "ZEPAUTH_SECONDTOKEN",
                                     "ZEPAUTH_SHUTDOWN", "ZEPAUTH_NTLMAUTH"};
const char* const tableEntries[5] = {"AcquireCredentialsHandleA", "FreeCredentialsHandle",
                                     "InitializeSecurityContextA", "CompleteAuthToken",
                                     "DeleteSecurityContext"};

// What one InitializeSecurityContextA call left in the output buffer: the token as the
// package reported it, or none after a failing status or a length past the buffer offered;
// and whether CompleteAuthToken followed, with what status.
struct WrittenStep {
    bool hasToken;
    std::vector<unsigned char> token;
    SECURITY_STATUS status;
    bool completed;
    SECURITY_STATUS completion;
};

// The package as the module sees it: the fake's entry points, with InitializeSecurityContextA
// wrapped to record what each step wrote, under both library names.
struct RecordingPackage {
    FakeSecurityPackage fake;
    std::vector<StandinExport> exports;
    SecurityFunctionTableA table = {};
    std::vector<WrittenStep> steps;
};
RecordingPackage* recording = nullptr;

template <typename Function>
FARPROC exported(Function function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(function));
}

SECURITY_STATUS SEC_ENTRY recordingInitialize(PCredHandle credential, PCtxtHandle context,
                                              SEC_CHAR* target, ULONG requirements, ULONG reserved1,
                                              ULONG representation, PSecBufferDesc input,
                                              ULONG reserved2, PCtxtHandle newContext,
                                              PSecBufferDesc output, ULONG* attributes,
                                              PTimeStamp expiry) {
    SecBuffer* buffer = output != nullptr && output->cBuffers >= 1 && output->pBuffers != nullptr
                            ? &output->pBuffers[0]
                            : nullptr;
    ULONG offered = buffer != nullptr ? buffer->cbBuffer : 0;
    SECURITY_STATUS status = FakeSecurityPackage::InitializeSecurityContextA(
        credential, context, target, requirements, reserved1, representation, input, reserved2,
        newContext, output, attributes, expiry);
    WrittenStep step = {false, {}, status, false, SEC_E_OK};
    if (status >= 0 && buffer != nullptr && buffer->pvBuffer != nullptr &&
        buffer->cbBuffer <= offered) {
        const unsigned char* bytes = static_cast<const unsigned char*>(buffer->pvBuffer);
        step.hasToken = true;
        step.token.assign(bytes, bytes + buffer->cbBuffer);
    }
    recording->steps.push_back(step);
    return status;
}

SECURITY_STATUS SEC_ENTRY recordingComplete(PCtxtHandle context, PSecBufferDesc token) {
    SECURITY_STATUS status = FakeSecurityPackage::CompleteAuthToken(context, token);
    if (!recording->steps.empty()) {
        recording->steps.back().completed = true;
        recording->steps.back().completion = status;
    }
    return status;
}

PSecurityFunctionTableA SEC_ENTRY recordingInterface(void) {
    PSecurityFunctionTableA table = FakeSecurityPackage::InitSecurityInterfaceA();
    if (table == nullptr) {
        return nullptr;
    }
    recording->table = *table;
    if (table->InitializeSecurityContextA != nullptr) {
        recording->table.InitializeSecurityContextA = recordingInitialize;
    }
    if (table->CompleteAuthToken != nullptr) {
        recording->table.CompleteAuthToken = recordingComplete;
    }
    return &recording->table;
}

// Which names the package's library answers to: both, as on every real system, or one only,
// so that the other platform family finds no security library at all.
enum class Names { both, ntOnly, nineXOnly };

void installPackage(RecordingPackage* package, const char* missingExport, Names names) {
    package->exports = {
        {"FreeCredentialsHandle", exported(FakeSecurityPackage::FreeCredentialsHandle)},
        {"QuerySecurityPackageInfoA", exported(FakeSecurityPackage::QuerySecurityPackageInfoA)},
        {"AcquireCredentialsHandleA", exported(FakeSecurityPackage::AcquireCredentialsHandleA)},
        {"FreeContextBuffer", exported(FakeSecurityPackage::FreeContextBuffer)},
        {"InitializeSecurityContextA", exported(recordingInitialize)},
        {"CompleteAuthToken", exported(recordingComplete)},
        {"DeleteSecurityContext", exported(FakeSecurityPackage::DeleteSecurityContext)},
        {"EnumerateSecurityPackagesA", exported(FakeSecurityPackage::EnumerateSecurityPackagesA)},
        {"InitSecurityInterfaceA", exported(recordingInterface)},
    };
    if (missingExport != nullptr) {
        package->fake.withoutExport(missingExport);
        for (size_t i = 0; i < package->exports.size(); ++i) {
            if (strcmp(package->exports[i].name, missingExport) == 0) {
                package->exports.erase(package->exports.begin() + static_cast<long>(i));
                break;
            }
        }
    }
    // The fake registered itself under both names; the loader forgets them, to hold only ours.
    standinResetLoader();
    if (names != Names::nineXOnly) {
        standinRegisterLibrary("security.dll", package->exports.data(), package->exports.size());
    }
    if (names != Names::ntOnly) {
        standinRegisterLibrary("secur32.dll", package->exports.data(), package->exports.size());
    }
}

void setPlatform(uint8_t choice) {
    switch (choice % 8) {
        case 5:
            standinSetPlatformId(VER_PLATFORM_WIN32_WINDOWS);
            break;
        case 6:
            standinSetPlatformId(VER_PLATFORM_WIN32s);
            break;
        case 7:
            standinFailVersionQuery(true);
            break;
        default:
            standinSetPlatformId(VER_PLATFORM_WIN32_NT);
            standinFailVersionQuery(false);
    }
}

// A token whose bytes tell it from every other token of the input.
std::vector<unsigned char> numberedToken(size_t size, unsigned serial) {
    std::vector<unsigned char> token = FakeSecurityPackage::tokenOfSize(size, 1);
    for (size_t i = 0; i < 4 && 9 + i < size; ++i) {
        token[9 + i] = static_cast<unsigned char>(serial >> (8 * i));
    }
    return token;
}

// The texts of one call, each in a block of its own exact size, and the vector in one of
// exactly count entries, so that AddressSanitizer sees any read past either.
class Arguments {
  public:
    Arguments(const std::vector<std::string>& texts, int32_t count) {
        for (const std::string& text : texts) {
            char* copy = static_cast<char*>(malloc(text.size() + 1));
            memcpy(copy, text.c_str(), text.size() + 1);
            texts_.push_back(copy);
        }
        // A vector of no entries is a block of no bytes, any read of which is reported.
        size_t entries = count > 0 ? static_cast<size_t>(count) : 0;
        vector_ = static_cast<const char**>(malloc(entries * sizeof(char*)));
        for (size_t i = 0; i < entries; ++i) {
            vector_[i] = texts_[i];
        }
    }
    ~Arguments() {
        for (char* text : texts_) {
            free(text);
        }
        free(vector_);
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    const char* const* vector() const { return vector_; }
    const char* at(size_t index) const { return texts_[index]; }

  private:
    std::vector<char*> texts_;
    const char** vector_;
};

std::string lastStepText(size_t stepsBefore) {
    const std::vector<WrittenStep>& steps = recording->steps;
    if (steps.size() == stepsBefore || !steps.back().hasToken) {
        return "";
    }
    return FakeSecurityPackage::base64Of(steps.back().token);
}

void checkCommand(int command, int32_t count, const Arguments& args, const CommandOutcome& outcome,
                  const std::vector<Delivery>& deliveries, bool contextHeld, bool refused,
                  size_t stepsBefore) {
    const char* name = commandNames[command];
    EXPECT_THAT(outcome.found, "%s", name);
    EXPECT_THAT(outcome.intOut1 == 0 && outcome.intOut2 == 0, "%s count %d", name, count);
    EXPECT_THAT(outcome.returnedStored, "%s", name);
    bool init = command == 0;
    if (outcome.resultNull) {
        EXPECT_THAT(refused, "%s: a null result without a refused allocation", name);
    } else if (init && outcome.result == "") {
        EXPECT_THAT(refused, "%s: an empty result without a refused allocation", name);
    } else {
        EXPECT_THAT(outcome.result == (init ? "init complete" : ""), "%s: \"%s\"", name,
                    outcome.result.c_str());
    }

    size_t expected = 0;
    size_t nameIndex = 0;
    bool staged = false;
    if (command == 4) {
        expected = count >= 1 ? 1 : 0;
    } else if (command == 1) {
        expected = contextHeld && count == 1 ? 1 : 0;
        staged = true;
    } else if (command == 2) {
        expected = contextHeld && count == 3 ? 1 : 0;
        nameIndex = 2;
        staged = true;
    }
    // A staged token command loses its delivery when the Base64 text or the decoded
    // challenge cannot be allocated; "ZEPAUTH_NTLMAUTH" never does.
    bool mayLose = staged && refused;
    EXPECT_THAT(deliveries.size() == expected || (mayLose && deliveries.empty()),
                "%s count %d: %zu deliveries", name, count, deliveries.size());
    if (deliveries.empty()) {
        return;
    }
    const Delivery& delivery = deliveries[0];
    EXPECT_THAT(delivery.namePointer == args.at(nameIndex), "%s: delivered under another name",
                name);
    EXPECT_THAT(delivery.secondText.empty(), "%s", name);
    std::string token = lastStepText(stepsBefore);
    // A token is whole when its step succeeded and a completion that it needed was made and
    // did not fail; an uncompleted token is no token on either path.
    const WrittenStep* step =
        recording->steps.size() > stepsBefore ? &recording->steps.back() : nullptr;
    bool completionNeeded = step != nullptr && (step->status == SEC_I_COMPLETE_NEEDED ||
                                                step->status == SEC_I_COMPLETE_AND_CONTINUE);
    bool completedAsAsked = !completionNeeded || (step->completed && step->completion >= 0);
    if (staged) {
        // The staged commands deliver the step's token whenever the step succeeded in full.
        std::string whole = completedAsAsked ? token : "";
        EXPECT_THAT(delivery.value == whole, "%s: delivered \"%s\", the step wrote \"%s\"", name,
                    delivery.value.c_str(), whole.c_str());
    } else {
        // "ZEPAUTH_NTLMAUTH" delivers a token only for a step that succeeded in full; and it
        // does, unless the heap refused.
        bool whole = step != nullptr && !token.empty() && completedAsAsked;
        EXPECT_THAT(delivery.value.empty() || (whole && delivery.value == token),
                    "%s: delivered \"%s\", the step wrote \"%s\"", name, delivery.value.c_str(),
                    token.c_str());
        EXPECT_THAT(refused || !whole || delivery.value == token, "%s: delivered \"\" for \"%s\"",
                    name, token.c_str());
    }
}

void runCommand(Input& input, TestHost& host, const std::string& challenge) {
    int command = input.byte() % 5;
    int32_t count = static_cast<int32_t>(input.byte() % 10) - 2;
    std::vector<std::string> texts;
    for (int32_t i = 0; i < count; ++i) {
        texts.push_back(input.text(challenge));
    }
    Arguments args(texts, count);
    bool contextHeld = activeContext != nullptr;
    size_t stepsBefore = recording->steps.size();
    uint64_t failures = standinHeapStats().failures;
    host.clearDeliveries();
    CommandOutcome outcome = host.runRaw(commandNames[command], args.vector(), count);
    bool refused = standinHeapStats().failures != failures;
    checkCommand(command, count, args, outcome, host.deliveries(), contextHeld, refused,
                 stepsBefore);
}

void setStatus(Input& input, FakeSecurityPackage& fake) {
    uint8_t which = input.byte();
    SECURITY_STATUS status = statuses[input.byte() % 16];
    switch (which % 3) {
        case 0:
            fake.setAcquireStatus(status);
            break;
        case 1:
            fake.setQueryStatus(status);
            break;
        default:
            fake.setCompleteStatus(status);
    }
}

void setHeapFault(Input& input) {
    uint8_t mode = input.byte();
    uint8_t at = input.byte();
    switch (mode % 4) {
        case 0:
            standinHeapFailNth(1 + at % 24);
            break;
        case 1:
            standinHeapFailNext(1 + at % 4);
            break;
        case 2:
            standinHeapFailFrom(1 + at % 24);
            break;
        default:
            standinHeapClearFaults();
    }
}

const size_t maxOperations = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string challenge =
        FakeSecurityPackage::base64Of(FakeSecurityPackage::tokenOfSize(96, 2));
    resetModuleState();
    Input input(data, size);
    setPlatform(input.byte());
    uint8_t missingExport = input.byte();
    uint8_t missingEntry = input.byte();

    auto package = std::make_unique<RecordingPackage>();
    recording = package.get();
    static const char* const exportNames[9] = {
        "FreeCredentialsHandle", "QuerySecurityPackageInfoA",  "AcquireCredentialsHandleA",
        "FreeContextBuffer",     "InitializeSecurityContextA", "CompleteAuthToken",
        "DeleteSecurityContext", "EnumerateSecurityPackagesA", "InitSecurityInterfaceA"};
    Names names = missingEntry & 0x10   ? Names::ntOnly
                  : missingEntry & 0x20 ? Names::nineXOnly
                                        : Names::both;
    installPackage(package.get(), missingExport < 9 ? exportNames[missingExport] : nullptr, names);
    if (missingEntry % 8 < 5) {
        package->fake.withoutTableEntry(tableEntries[missingEntry % 8]);
    }
    if (missingEntry & 8) {
        package->fake.withoutInterfaceTable();
    }
    ULONG maxToken = 2888;
    unsigned serial = 0;

    {
        TestHost host("");
        EXPECT_THAT(host.ok(), "%s", host.error().c_str());
        for (size_t operation = 0; operation < maxOperations && !input.done(); ++operation) {
            uint8_t kind = input.byte() % 8;
            if (kind <= 2) {
                runCommand(input, host, challenge);
            } else if (kind == 3) {
                SECURITY_STATUS status = statuses[input.byte() % 16];
                size_t length = input.word() % (maxToken + 1);
                uint8_t report = input.byte();
                long long reported = report % 4 == 0   ? -1
                                     : report % 4 == 1 ? input.byte()
                                     : report % 4 == 2
                                         ? static_cast<long long>(stagedTokenCapacity + 1)
                                         : static_cast<long long>(maxToken) + 1;
                package->fake.queueStep(
                    FakeStep{status, numberedToken(length, ++serial), reported});
            } else if (kind == 4) {
                maxToken = input.word();
                package->fake.setMaxToken(maxToken);
            } else if (kind == 5) {
                setStatus(input, package->fake);
            } else if (kind == 6) {
                setHeapFault(input);
            } else {
                setPlatform(input.byte());
            }
        }

        standinHeapClearFaults();
        CommandOutcome outcome = host.run("ZEPAUTH_SHUTDOWN", {});
        EXPECT_THAT(!outcome.resultNull && outcome.result.empty(), "the last shutdown");
        EXPECT_THAT(activeContext == nullptr, "a context after the shutdown");
        EXPECT_THAT(standinHeapStats().live == 0, "%lld module blocks left after the shutdown",
                    static_cast<long long>(standinHeapStats().live));
        EXPECT_THAT(package->fake.outstandingInfo() == 0, "package records not given back");
    }
    recording = nullptr;
    package.reset();
    resetModuleState();
    return 0;
}
