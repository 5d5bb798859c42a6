// Each piece of the stand-in resets its own state; standinReset calls them all.
#pragma once

void standinResetKernel(void);
void standinResetLoader(void);
void standinResetJournal(void);
void standinResetHeap(void);
