// Fuzzes zepcheck's NTLM message inspector and its printer, which read what a server sends (the
// challenge) as well as the module's tokens. Each input is read twice: as the bytes of a
// message and, decoded, as the Base64 text of one. Whatever it holds, the inspector reads
// nothing outside it (ASan, and libstdc++'s bounds checks on the string), its report line is
// one line of printable ASCII, and what it calls readable has the parts it read.
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_heap.h"
#include "zepcheck/ntlm/ntlm_message.h"

namespace {

const size_t kFixedSize[] = {0, 16, 24, 64};

void checkMessage(const NtlmMessage& message, const std::string& bytes) {
    std::string line = describeMessage(message);
    require(isPrintableLine(line), "the report line is not printable");
    require(isPrintableLine(flagNames(message.flags)), "the flag names are not printable");
    if (!message.readable) {
        require(!message.problem.empty(), "an unreadable message without its problem");
        return;
    }
    require(message.type >= 1 && message.type <= 3, "a readable message of no known kind");
    require(bytes.size() >= kFixedSize[message.type], "a readable message cut short");
    require(memcmp(bytes.data(), "NTLMSSP\0", 8) == 0, "a readable message without signature");
    require(message.size == bytes.size(), "the size is not the message's");
    // Each answer lies within the message; two fields may point at the same bytes.
    require(message.lmResponseSize <= bytes.size() && message.ntResponseSize <= bytes.size(),
            "an answer larger than the message");
    for (const std::string* name :
         {&message.target, &message.domain, &message.user, &message.workstation}) {
        require(isPrintableLine(*name), "a name is not printable");
        require(name->empty() || line.find("\"" + *name + "\"") != std::string::npos,
                "a name is not in the report line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    checkMessage(inspectMessage(bytes), bytes);

    // inspectToken decodes up to the first NUL, as the text reaches it from a header.
    NtlmMessage token = inspectToken(bytes);
    require(isPrintableLine(describeMessage(token)), "the token's report line is not printable");
    require(fuzzHeapStats().live == 0, "the decoded token was not released");
    return 0;
}
