#include "commands/active_context.h"
#include "commands/commands.h"
#include "commands/token_delivery.h"
#include "encoding/base64.h"
#include "encoding/byte_buffer.h"
#include "plugin/command_contract.h"

namespace {

void answerChallenge(ClientContext* context, const char* challengeText, const char* name) {
    ByteBuffer challenge;
    bufferInit(&challenge);
    uint32_t challengeLength = 0;
    if (base64Decode(challengeText, &challenge, &challengeLength)) {
        context->makeSecondToken(bufferData(&challenge), challengeLength);
        deliverToken(name, *context);
    }
    bufferFree(&challenge);
}

}  // namespace

// Arguments: the server's challenge as Base64 text, one that is never read, and the name that
// receives the answer. Any other count does nothing.
char* ZEP_CDECL secondTokenCommand(const char* const* args, int32_t count, char** result,
                                   int32_t* intOut1, int32_t* intOut2) {
    clearIntOutputs(intOut1, intOut2);
    if (activeContext != nullptr && count == 3) {
        answerChallenge(activeContext, argumentText(args, count, 0), args[2]);
    }
    return handBack(result, emptyResult());
}
