#include "tests/support/module_state.h"

#include <string.h>

#include "commands/active_context.h"
#include "engine/account_name.h"
#include "engine/security_library.h"
#include "engine/token_generator.h"
#include "plugin/host_services.h"

// The command fuzzer's build (fuzz/commands.cmake) lists these names and refuses to link when
// the module gains a variable that is not among them: add a new one here and there.
void resetModuleVariables(void) {
    activeContext = nullptr;
    tokenGenerator = TokenGenerator{};
    securityLibrary = SecurityLibrary{};
    generatorStarted = 0;
    memset(computerName, 0, sizeof computerName);
    recordedServices = nullptr;
    recordedHostFree = nullptr;
}
