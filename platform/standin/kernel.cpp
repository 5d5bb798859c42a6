#include <string.h>

#include "platform/standin/controls.h"
#include "platform/standin/parts.h"

namespace {

thread_local DWORD lastError = 0;

struct KernelState {
    DWORD platformId = VER_PLATFORM_WIN32_NT;
    bool versionFails = false;
    char computerName[MAX_COMPUTERNAME_LENGTH + 1] = "ZEPHOST";
    unsigned computerNameCalls = 0;
};
KernelState kernel;

}  // namespace

void standinResetKernel(void) {
    kernel = KernelState();
    lastError = 0;
}

void standinSetPlatformId(DWORD platformId) { kernel.platformId = platformId; }
void standinFailVersionQuery(bool fail) { kernel.versionFails = fail; }
unsigned standinComputerNameCalls(void) { return kernel.computerNameCalls; }

void standinSetComputerName(const char* name) {
    strncpy(kernel.computerName, name, sizeof kernel.computerName - 1);
    kernel.computerName[sizeof kernel.computerName - 1] = '\0';
}

DWORD GetLastError(void) { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

int lstrlenA(LPCSTR text) { return text ? static_cast<int>(strlen(text)) : 0; }

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    if (kernel.versionFails || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->dwMajorVersion = 5;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 2600;
    info->dwPlatformId = kernel.platformId;
    info->szCSDVersion[0] = '\0';
    return TRUE;
}

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
    ++kernel.computerNameCalls;
    DWORD length = static_cast<DWORD>(strlen(kernel.computerName));
    if (*size <= length) {
        *size = length + 1;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    memcpy(buffer, kernel.computerName, length + 1);
    *size = length;
    return TRUE;
}
