// How the staged commands hand a token to the script: as Base64 text through the host's
// delivery service, under the name that the script chose.
#pragma once

#include "context/client_context.h"

// Delivers the context's last token under name. After a failed step the package's buffer
// holds no token, so the empty text is delivered in its place. Delivers nothing when the
// text cannot be encoded for want of memory.
void deliverToken(const char* name, const ClientContext& context);
