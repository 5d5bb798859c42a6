// One party's handshake through the module, the same over every carrier: the opening token,
// the challenge (read once, here), the answer, and what the party said to it, judged by the
// table of outcomes.
#pragma once

#include "zepcheck/check/check_state.h"
#include "zepcheck/check/password.h"

// The party's whole handshake, when it asks for one: a command sequence of its own, ended with
// the carrier's goodbye. keepPassword: another handshake needs the password after this one
// (the server's after the proxy's).
void authenticate(Check& check, Password* password, bool keepPassword);
