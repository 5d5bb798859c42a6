// The dispatch table through which a client context reaches the security package: the one
// that the platform's own security library hands out from InitSecurityInterfaceA.
#pragma once

#include "platform/win.h"

// Loads the platform family's security library and takes its table. On success returns the
// table and stores the loaded library in *library, for the caller to release after its last
// call through the table. Returns null when there is no library, no InitSecurityInterfaceA,
// no table, or a table without the operations that a context needs; then nothing is left
// loaded and *library is untouched.
SecurityFunctionTableA* bindSecurityTable(HMODULE* library);
