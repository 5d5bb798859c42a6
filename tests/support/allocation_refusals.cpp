/*
 * Moves one refused allocation further along with each run, and takes an unchanged failure counter
 * as the sign that the work got through.
 */
#include "tests/support/allocation_refusals.h"

#include <gtest/gtest.h>

#include "tests/standin/controls.h"

size_t refuseEachAllocation(const std::function<void()>& arrange,
                            const std::function<void()>& attempt,
                            const std::function<void(uint64_t nth)>& refusedRun) {
    for (uint64_t nth = 1; nth <= maxRefusedRuns; ++nth) {
        arrange();
        // Read after arrange, which may itself reset the counters.
        uint64_t refusedBefore = standinHeapStats().failures;
        standinHeapFailNth(nth);
        attempt();
        standinHeapClearFaults();
        if (standinHeapStats().failures == refusedBefore) {
            // Work with 3 requests is refused at nth 1 to 3, runs clean at 4 and gives 3.
            return nth - 1;
        }
        SCOPED_TRACE("allocation " + std::to_string(nth) + " refused");
        refusedRun(nth);
    }
    ADD_FAILURE() << "still allocating after " << maxRefusedRuns << " refused runs";
    return maxRefusedRuns;
}
