/*
 * Hands the host the command table and records the two host pointers that deliveries go through.
 * getXtable must run before any command that delivers, since both are null until then.
 */
#include "plugin/xtable.h"

#include <stdio.h>

#include "commands/commands.h"
#include "platform/heap.h"
#include "plugin/host_services.h"

const char displayName[] = "Dudadarodivud Eduzerar";

// Constant-initialised: loading the module runs no constructor.
const XtableEntry Xtable[6] = {
    {"ZEPAUTH_INIT", "C", 0, initCommand, reportAbort},
    {"ZEPAUTH_FIRSTTOKEN", "C", 0, firstTokenCommand, reportAbort},
    {"ZEPAUTH_SECONDTOKEN", "C", 0, secondTokenCommand, reportAbort},
    {"ZEPAUTH_SHUTDOWN", "C", 0, shutdownCommand, reportAbort},
    {"ZEPAUTH_NTLMAUTH", "C", 0, ntlmAuthCommand, reportAbort},
    {emptyText, emptyText, 0, nullptr, nullptr},
};

void ZEP_CDECL getXtable(HostServices services, HostFree hostFree, const char** nameOut,
                         const XtableEntry** tableOut, ReleaseRoutine* releaseOut) {
    recordedServices = services;
    recordedHostFree = hostFree;
    *nameOut = displayName;
    *tableOut = Xtable;
    *releaseOut = releaseResult;
}

// Results come from this module's heap and must return to it; null is harmless, as free ignores
// it.
void ZEP_CDECL releaseResult(char* text) { heapFree(text); }

// Under cdecl the caller clears the stack, so arguments from the host are ignored.
void ZEP_CDECL reportAbort(void) { fputs("external abort", stderr); }
