/*
 * Defines the staged commands' shared pointer; while null, token commands deliver nothing.
 */
#include "commands/active_context.h"

ClientContext* activeContext = nullptr;
