// The five command handlers of the table.
#pragma once

#include "plugin/plugin_abi.h"

// A count of 0 selects the logged-on user; 1 already means an explicit identity.
char* ZEP_CDECL initCommand(const char* const* args, int32_t count, char** result, int32_t* intOut1,
                            int32_t* intOut2);
char* ZEP_CDECL firstTokenCommand(const char* const* args, int32_t count, char** result,
                                  int32_t* intOut1, int32_t* intOut2);
// Delivers nothing unless count is 3 and the challenge decodes.
char* ZEP_CDECL secondTokenCommand(const char* const* args, int32_t count, char** result,
                                   int32_t* intOut1, int32_t* intOut2);
char* ZEP_CDECL shutdownCommand(const char* const* args, int32_t count, char** result,
                                int32_t* intOut1, int32_t* intOut2);
// Works without activeContext; a count of 4 still opens a handshake, 5 supplies the challenge.
char* ZEP_CDECL ntlmAuthCommand(const char* const* args, int32_t count, char** result,
                                int32_t* intOut1, int32_t* intOut2);
