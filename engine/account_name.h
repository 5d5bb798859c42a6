// Account names as "domain\user", "domain/user" or a bare user name, split for an explicit
// identity; a bare name takes this computer's name as its domain.
#pragma once

#include <stddef.h>

#include "platform/win.h"

// Empty at load; filled the first time a bare user name needs a domain, then kept.
extern char computerName[MAX_COMPUTERNAME_LENGTH + 1];

// The working copy of an account name holds up to 275 characters and the NUL.
const size_t accountNameCapacity = 276;

// Copies name into copy; a name that does not fit is refused with ERROR_INVALID_PARAMETER.
int copyAccountName(const char* name, char (&copy)[accountNameCapacity]);

// Splits text in place at its first slash or backslash: domain before, user after. Fails
// with ERROR_INVALID_PARAMETER when nothing but another separator or the end follows it.
// Without a separator, text is the user and the computer name the domain.
int splitAccountName(char* text, char** user, char** domain);
