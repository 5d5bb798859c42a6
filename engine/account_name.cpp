#include "engine/account_name.h"

#include <string.h>

char computerName[MAX_COMPUTERNAME_LENGTH + 1] = "";

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Fetched once for the life of the module. A failed query leaves the name empty, so the
// next bare user name asks again.
char* defaultDomain(void) {
    if (computerName[0] == '\0') {
        DWORD size = sizeof computerName;
        if (!GetComputerNameA(computerName, &size)) {
            computerName[0] = '\0';
        }
    }
    return computerName;
}

}  // namespace

int copyAccountName(const char* name, char (&copy)[accountNameCapacity]) {
    size_t length = strlen(name);
    if (length >= accountNameCapacity) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    memcpy(copy, name, length + 1);
    return 1;
}

int splitAccountName(char* text, char** user, char** domain) {
    *domain = text;
    char* separator = strpbrk(text, "/\\");
    if (separator == nullptr) {
        *domain = defaultDomain();
        *user = text;
        return 1;
    }
    *separator = '\0';
    *user = separator + 1;
    if (**user == '\0' || isSeparator(**user)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return 1;
}
