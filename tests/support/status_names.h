// Names for the statuses and last-error values that tests compare, so that a failure prints
// SEC_E_INVALID_TOKEN rather than -2146893048. SECURITY_STATUS is a plain LONG, so its
// printing is left alone: a test compares names instead, EXPECT_EQ(statusName(s), "SEC_E_OK").
#pragma once

#include <string>

#include "platform/win.h"

// The SEC_E_ or SEC_I_ name of status, or its value in hex when the table has no name for it.
std::string statusName(SECURITY_STATUS status);

// A last-error value: the ERROR_ name of a Win32 error, or the status name of a security
// status, which the module also leaves there.
std::string lastErrorName(DWORD error);
