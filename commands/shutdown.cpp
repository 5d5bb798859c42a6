/*
 * Ends the staged sequence; a repeated call finds null and destroys nothing.
 */
#include "commands/active_context.h"
#include "commands/commands.h"
#include "plugin/command_contract.h"

char* ZEP_CDECL shutdownCommand(const char* const*, int32_t, char** result, int32_t* intOut1,
                                int32_t* intOut2) {
    clearIntOutputs(intOut1, intOut2);
    destroyClientContext(activeContext);
    // Without this, the next initCommand would reuse freed memory.
    activeContext = nullptr;
    return handBack(result, emptyResult());
}
