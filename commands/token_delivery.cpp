#include "commands/token_delivery.h"

#include "encoding/base64.h"
#include "encoding/byte_buffer.h"
#include "engine/security_values.h"
#include "plugin/host_services.h"

// A failed step leaves the package's buffer as the package left it, and a length past the
// buffer is no token either: neither may reach the script as if it were one.
void deliverToken(const char* name, const ClientContext& context) {
    if (securityFailed(context.status()) || context.tokenLength() > tokenCapacity) {
        deliverText(name, emptyText);
        return;
    }
    ByteBuffer text;
    bufferInit(&text);
    if (base64Encode(context.tokenData(), context.tokenLength(), &text)) {
        deliverText(name, reinterpret_cast<const char*>(bufferData(&text)));
    }
    bufferFree(&text);
}
