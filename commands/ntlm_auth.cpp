#include "commands/commands.h"
#include "encoding/byte_buffer.h"
#include "engine/security_library.h"
#include "engine/security_values.h"
#include "engine/token_generator.h"
#include "plugin/command_contract.h"
#include "plugin/host_services.h"

namespace {

// The challenge is the fifth argument; a call with fewer is the first of a handshake.
const int32_t challengePosition = 5;

// A first call binds the library afresh, which starts a new handshake. Its outcome shows in
// the token: with nothing bound the generator refuses without calling the package.
const char* challengeOf(const char* const* args, int32_t count) {
    if (count < challengePosition) {
        (void)loadSecurityLibrary();
        return nullptr;
    }
    return argumentText(args, count, challengePosition - 1);
}

// A failed or empty step leaves no text: the script then receives the empty value.
const char* tokenText(int generated, const ByteBuffer* text) {
    const char* data = reinterpret_cast<const char*>(bufferData(text));
    return generated && data != nullptr ? data : emptyText;
}

}  // namespace

// Called once without the server's challenge for the opening token, then once with it for the
// answer; each call delivers its token under the first argument. Nothing is delivered when
// there is no first argument to deliver under.
char* ZEP_CDECL ntlmAuthCommand(const char* const* args, int32_t count, char** result,
                                int32_t* intOut1, int32_t* intOut2) {
    clearIntOutputs(intOut1, intOut2);
    ByteBuffer text;
    bufferInit(&text);
    int continueNeeded = 0;
    const char* challenge = challengeOf(args, count);
    int generated = generateToken(&text, ntlmPackage, challenge, nullptr, nullptr, &continueNeeded);
    if (count > 0) {
        deliverText(args[0], tokenText(generated, &text));
    }
    bufferFree(&text);
    return handBack(result, emptyResult());
}
