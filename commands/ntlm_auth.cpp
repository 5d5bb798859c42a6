#include "commands/commands.h"
#include "plugin/command_contract.h"

char* ZEP_CDECL ntlmAuthCommand(const char* const*, int32_t, char** result, int32_t* intOut1,
                                int32_t* intOut2) {
    clearIntOutputs(intOut1, intOut2);
    return handBack(result, emptyResult());
}
