/*
 * Holds the host's service table and release routine, and wraps service calls so that callers own
 * only a module-heap copy of the reply.
 */
#include "plugin/host_services.h"

#include <string.h>

#include "platform/heap.h"

HostServices recordedServices = nullptr;
HostFree recordedHostFree = nullptr;

const char emptyText[] = "";

char* callHostService(int index, void* a, void* b, void* c, void* d) {
    char* hostText = recordedServices[index](a, b, c, d);
    // The copy must come before the release, after which the host's text may be gone.
    char* copy = hostText != nullptr ? copyString(hostText) : nullptr;
    recordedHostFree(hostText);
    return copy;
}

void deliverValue(const char* name, const char* secondText, CountedString* value,
                  int32_t* hostInt) {
    heapFree(callHostService(ZEPAUTH_DELIVERY_SERVICE, const_cast<char*>(name),
                             const_cast<char*>(secondText), value, hostInt));
}

void deliverText(const char* name, const char* text) {
    // The length leaves out the NUL: "abc" gives 3.
    CountedString value = {text, static_cast<uint32_t>(strlen(text))};
    int32_t hostInt;
    deliverValue(name, emptyText, &value, &hostInt);
}
