/*
 * Steps shared by command handlers: zero the int outputs, read arguments, and hand back a result
 * from the module heap.
 */
#include "plugin/command_contract.h"

#include "platform/heap.h"
#include "plugin/host_services.h"

void clearIntOutputs(int32_t* intOut1, int32_t* intOut2) {
    *intOut1 = 0;
    *intOut2 = 0;
}

char* emptyResult(void) {
    char* result = static_cast<char*>(heapAlloc(1));
    if (result != nullptr) {
        result[0] = '\0';
    }
    return result;
}

char* handBack(char** resultOut, char* result) {
    *resultOut = result;
    return result;
}

char* initResult(void) {
    char* result = copyString("init complete");
    return result != nullptr ? result : emptyResult();
}

// A count of 0 or -1 already fails the test for index 0, so args is not read and may be null.
const char* argumentText(const char* const* args, int32_t count, int32_t index) {
    return index < count && args[index] != nullptr ? args[index] : emptyText;
}
