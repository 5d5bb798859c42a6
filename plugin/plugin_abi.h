// What the host and the module agree on: the command table, the handler contract and the
// routines that cross the boundary. Shared by the module and by our test host.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/abi.h"

// Every command: argument vector, signed count, result pointer, two int outputs. Returns the
// result string that it also stored through the result pointer.
typedef char*(ZEP_CDECL* CommandHandler)(const char* const* args, int32_t count, char** result,
                                         int32_t* intOut1, int32_t* intOut2);

// Called by the host when a command is aborted, with whatever arguments it likes.
typedef void(ZEP_CDECL* AbortRoutine)(void);

// Releases a result string; handed to the host by getXtable.
typedef void(ZEP_CDECL* ReleaseRoutine)(char* text);

// One host service: four 32-bit arguments, a host-owned text (or null) back.
typedef char*(ZEP_CDECL* HostService)(void* a, void* b, void* c, void* d);
typedef HostService const* HostServices;

// The host's release routine for texts that its services return.
typedef void(ZEP_CDECL* HostFree)(char* text);

struct XtableEntry {
    const char* name;
    const char* kind;
    uint32_t zero;
    CommandHandler handler;
    AbortRoutine abort;
};

// The value record that service 20 receives.
struct CountedString {
    const char* data;
    uint32_t length;
};

typedef void(ZEP_CDECL* GetXtableFunction)(HostServices services, HostFree hostFree,
                                           const char** nameOut, const XtableEntry** tableOut,
                                           ReleaseRoutine* releaseOut);

#define ZEPAUTH_DELIVERY_SERVICE 20

#if defined(_WIN32) && !defined(_WIN64)
// The host walks the command table and reads service 20's value record by these offsets.
static_assert(sizeof(XtableEntry) == 20 && offsetof(XtableEntry, name) == 0 &&
                  offsetof(XtableEntry, kind) == 4 && offsetof(XtableEntry, zero) == 8 &&
                  offsetof(XtableEntry, handler) == 12 && offsetof(XtableEntry, abort) == 16,
              "XtableEntry: name, kind, zero word, handler, abort, 32 bits each");
static_assert(sizeof(CountedString) == 8 && offsetof(CountedString, data) == 0 &&
                  offsetof(CountedString, length) == 4,
              "CountedString: data, then length");
#endif
