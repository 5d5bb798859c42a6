/*
 * Wipes the whole fixed block, not just length bytes, then zeroes length.
 */
#include "platform/heap.h"
#include "zepcheck/password.h"

void wipePassword(Password* password) {
    wipeMemory(password->text, sizeof password->text);
    password->length = 0;
}
