#include "zepcheck/check/password.h"
#include "platform/heap.h"

void wipePassword(Password* password) {
    wipeMemory(password->text, sizeof password->text);
    password->length = 0;
}

void wipePassword(WidePassword* password) {
    wipeMemory(password->text, sizeof password->text);
    password->length = 0;
}
