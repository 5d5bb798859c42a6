// The module's entry point and the command table that it hands to the host.
#pragma once

#include "plugin/plugin_abi.h"

extern const char displayName[];
extern const XtableEntry Xtable[6];

extern "C" ZEP_EXPORT void ZEP_CDECL getXtable(HostServices services, HostFree hostFree,
                                               const char** nameOut, const XtableEntry** tableOut,
                                               ReleaseRoutine* releaseOut);

void ZEP_CDECL releaseResult(char* text);
void ZEP_CDECL reportAbort(void);
