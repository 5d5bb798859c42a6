// The plug-in interface as a host sees it, declared here from the documented contract (the
// host's documentation of getXtable, the command table, the handler contract, service 20 and
// its value record), not taken from the module's own header: when the module's records drift
// from the contract, the host's tests see the drift instead of a module agreeing with itself.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Every function that crosses the boundary, either way, is cdecl on 32-bit Windows.
#ifdef _WIN32
#define HOST_CDECL __cdecl
#else
#define HOST_CDECL
#endif

namespace hostabi {

// Argument vector, signed count, result pointer, two int outputs; returns the result that it
// also stored through the result pointer.
typedef char*(HOST_CDECL* Handler)(const char* const* args, int32_t count, char** result,
                                   int32_t* intOut1, int32_t* intOut2);
typedef void(HOST_CDECL* Abort)(void);
// The module's routine for releasing a result, handed out by getXtable.
typedef void(HOST_CDECL* ReleaseResult)(char* text);

// A host service: four 32-bit arguments, a host-owned text (or null) back.
typedef char*(HOST_CDECL* Service)(void* a, void* b, void* c, void* d);
// The host's routine with which the module releases the texts that services return.
typedef void(HOST_CDECL* ReleaseServiceText)(char* text);

// One row of the command table: five 32-bit fields in this order.
struct Row {
    const char* name;
    const char* kind;
    uint32_t zero;
    Handler handler;
    Abort abort;
};

// The value record that service 20 receives: the bytes, then their count.
struct Value {
    const char* data;
    uint32_t length;
};

typedef void(HOST_CDECL* GetXtable)(const Service* services, ReleaseServiceText releaseText,
                                    const char** nameOut, const Row** tableOut,
                                    ReleaseResult* releaseOut);

// The one service that the module calls: it delivers a value to the script.
const int deliveryService = 20;

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(Row) == 20 && offsetof(Row, name) == 0 && offsetof(Row, kind) == 4 &&
                  offsetof(Row, zero) == 8 && offsetof(Row, handler) == 12 &&
                  offsetof(Row, abort) == 16,
              "a table row: name, kind, zero word, handler, abort, 32 bits each");
static_assert(sizeof(Value) == 8 && offsetof(Value, data) == 0 && offsetof(Value, length) == 4,
              "service 20's value: data, then length");
#endif

}  // namespace hostabi
