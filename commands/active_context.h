// The one client context of the staged commands: created by "ZEPAUTH_INIT", destroyed by
// "ZEPAUTH_SHUTDOWN", null in between and at load. Unloading the module does not release it.
#pragma once

#include "context/client_context.h"

extern ClientContext* activeContext;
