/*
 * Answers the version, computer name and last-error calls from standinKernel, whose switches make
 * a call fail; a failing call sets the error code before returning FALSE.
 */
#include <string.h>

#include "platform/standin/state.h"

StandinKernel standinKernel;

namespace {
// Kept per thread, as on Windows; a successful call leaves the old value.
thread_local DWORD lastError = 0;
}  // namespace

DWORD GetLastError(void) { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

int lstrlenA(LPCSTR text) { return text ? static_cast<int>(strlen(text)) : 0; }

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    // The caller must fill in the size field first; on failure the record stays untouched.
    if (standinKernel.versionFails || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->dwMajorVersion = 5;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 2600;
    info->dwPlatformId = standinKernel.platformId;
    info->szCSDVersion[0] = '\0';
    return TRUE;
}

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
    ++standinKernel.computerNameCalls;
    if (standinKernel.computerNameFails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD length = static_cast<DWORD>(strlen(standinKernel.computerName));
    // The buffer needs room for the NUL: for ZEPHOST, a size of 7 fails and reports 8, while 8
    // succeeds and reports 7.
    if (*size <= length) {
        *size = length + 1;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    memcpy(buffer, standinKernel.computerName, length + 1);
    *size = length;
    return TRUE;
}
