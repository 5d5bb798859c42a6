// The one fault-injection loop of the native suites: a piece of work run again and again, each
// time with one more of its allocation requests refused, until it runs with none refused.
#pragma once

#include <stdint.h>

#include <functional>

// Runs arrange, then attempt with its nth allocation request refused (counted from the start
// of attempt), for n = 1, 2, ... until a run of attempt makes fewer than n requests, so that
// nothing is refused; refusedRun(n) checks each run in which the nth was refused, after the
// fault is cleared. Returns how many runs refused one: the clean last run, whose state
// attempt left in place, comes after them. A work that never stops allocating fails the test
// after maxRefusedRuns runs instead of looping on.
size_t refuseEachAllocation(const std::function<void()>& arrange,
                            const std::function<void()>& attempt,
                            const std::function<void(uint64_t nth)>& refusedRun);

const size_t maxRefusedRuns = 10000;
