#include "commands/active_context.h"
#include "commands/commands.h"
#include "commands/token_delivery.h"
#include "plugin/command_contract.h"

// Any argument count starts the handshake over; only a call with exactly one name receives
// the token.
char* ZEP_CDECL firstTokenCommand(const char* const* args, int32_t count, char** result,
                                  int32_t* intOut1, int32_t* intOut2) {
    clearIntOutputs(intOut1, intOut2);
    if (activeContext != nullptr) {
        activeContext->makeFirstToken();
        if (count == 1) {
            deliverToken(args[0], *activeContext);
        }
    }
    return handBack(result, emptyResult());
}
