/*
 * Turns statuses and last-error values into text by searching constant tables from the top, and
 * falls back to the value in hex when no entry matches. lastErrorName looks through the Win32
 * errors first and hands what it does not find to statusName, so a number known to both gets its
 * Win32 name.
 */
#include "tests/support/status_names.h"

#include <stdio.h>

namespace {

struct Named {
    SECURITY_STATUS status;
    const char* name;
};

const Named statuses[] = {
    {SEC_E_OK, "SEC_E_OK"},
    {SEC_I_CONTINUE_NEEDED, "SEC_I_CONTINUE_NEEDED"},
    {SEC_I_COMPLETE_NEEDED, "SEC_I_COMPLETE_NEEDED"},
    {SEC_I_COMPLETE_AND_CONTINUE, "SEC_I_COMPLETE_AND_CONTINUE"},
    {SEC_E_INSUFFICIENT_MEMORY, "SEC_E_INSUFFICIENT_MEMORY"},
    {SEC_E_INVALID_HANDLE, "SEC_E_INVALID_HANDLE"},
    {SEC_E_UNSUPPORTED_FUNCTION, "SEC_E_UNSUPPORTED_FUNCTION"},
    {SEC_E_INTERNAL_ERROR, "SEC_E_INTERNAL_ERROR"},
    {SEC_E_SECPKG_NOT_FOUND, "SEC_E_SECPKG_NOT_FOUND"},
    {SEC_E_INVALID_TOKEN, "SEC_E_INVALID_TOKEN"},
    {SEC_E_LOGON_DENIED, "SEC_E_LOGON_DENIED"},
    {SEC_E_NO_CREDENTIALS, "SEC_E_NO_CREDENTIALS"},
    {SEC_E_BUFFER_TOO_SMALL, "SEC_E_BUFFER_TOO_SMALL"},
    {SEC_E_INVALID_PARAMETER, "SEC_E_INVALID_PARAMETER"},
};

struct NamedError {
    DWORD error;
    const char* name;
};

const NamedError errors[] = {
    {ERROR_SUCCESS, "ERROR_SUCCESS"},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY"},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
    {ERROR_BUFFER_OVERFLOW, "ERROR_BUFFER_OVERFLOW"},
    {ERROR_MOD_NOT_FOUND, "ERROR_MOD_NOT_FOUND"},
    {ERROR_PROC_NOT_FOUND, "ERROR_PROC_NOT_FOUND"},
    {ERROR_LOGON_FAILURE, "ERROR_LOGON_FAILURE"},
};

std::string hex(DWORD value) {
    // The prefix, eight digits and the NUL fill the 11 bytes exactly: 5 becomes 0x00000005.
    char text[11];
    snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

std::string statusName(SECURITY_STATUS status) {
    for (const Named& named : statuses) {
        if (named.status == status) {
            return named.name;
        }
    }
    return hex(static_cast<DWORD>(status));
}

std::string lastErrorName(DWORD error) {
    for (const NamedError& named : errors) {
        if (named.error == error) {
            return named.name;
        }
    }
    // A security status such as 0x80090308 gets its name here. Zero does not come this far: it
    // matches ERROR_SUCCESS above, though statusName alone calls it SEC_E_OK.
    return statusName(static_cast<SECURITY_STATUS>(error));
}
