// The module's side of the host's services: the recorded host state and the small operations
// through which the module uses it (the copy of a returned text is copyString, platform/heap.h).
#pragma once

#include "plugin/plugin_abi.h"

extern HostServices recordedServices;
extern HostFree recordedHostFree;

// The one static empty text: terminator row, empty second argument of deliveries, and the
// value delivered when a command has no token.
extern const char emptyText[];

// Calls service index with a, b, c, d; hands whatever it returned to the host's release
// routine; returns a module-owned copy of that text, or null.
char* callHostService(int index, void* a, void* b, void* c, void* d);

// Delivers value through service 20; what the host made of it is not reported.
void deliverValue(const char* name, const char* secondText, CountedString* value, int32_t* hostInt);

// Delivers a NUL-terminated text under name, counting its characters as the value's length.
void deliverText(const char* name, const char* text);
