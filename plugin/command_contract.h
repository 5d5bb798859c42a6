// The contract that every command handler keeps towards the host: both int outputs 0 before
// anything else, and a module-owned result string stored and returned at the end.
#pragma once

#include <stdint.h>

// The argument at index (from 0) as a text to read: the empty text past the count, and for a
// null entry, which some hosts pass for an empty argument.
const char* argumentText(const char* const* args, int32_t count, int32_t index);

void clearIntOutputs(int32_t* intOut1, int32_t* intOut2);

// A new zero-filled empty text from the module heap, or null when the heap is exhausted.
char* emptyResult(void);

char* handBack(char** resultOut, char* result);

// A copy of "init complete", or the empty result when the copy cannot be made.
char* initResult(void);
