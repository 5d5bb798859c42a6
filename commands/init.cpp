#include "commands/active_context.h"
#include "commands/commands.h"
#include "plugin/command_contract.h"
#include "plugin/host_services.h"

namespace {

void acquireAsAsked(ClientContext* context, const char* const* args, int32_t count) {
    if (count <= 0) {
        context->acquireDefault();
        return;
    }
    // Missing texts stand as empty ones, so that a short call still asks for the explicit
    // identity it names, never the logged-on user's in its place.
    context->acquireWithIdentity(argumentText(args, count, 0), argumentText(args, count, 1),
                                 argumentText(args, count, 2));
}

}  // namespace

// An existing context is reused: a new credential on the same object, which keeps its token
// buffer and security context. The outcome reaches the script with the later tokens only.
char* ZEP_CDECL initCommand(const char* const* args, int32_t count, char** result, int32_t* intOut1,
                            int32_t* intOut2) {
    clearIntOutputs(intOut1, intOut2);
    if (activeContext == nullptr) {
        activeContext = createClientContext();
    }
    if (activeContext != nullptr) {
        acquireAsAsked(activeContext, args, count);
    }
    return handBack(result, initResult());
}
