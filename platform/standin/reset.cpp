/*
 * Runs the four resets in turn, one for each piece of state.
 */
#include "platform/standin/controls.h"
#include "platform/standin/parts.h"

void standinReset(void) {
    standinResetKernel();
    standinResetLoader();
    standinResetJournal();
    standinResetHeap();
}
