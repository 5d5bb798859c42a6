#include "zepcheck/net/deadline.h"

#include <chrono>

namespace {

class SteadyClock : public Clock {
  public:
    uint64_t milliseconds() override {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
};

}  // namespace

Clock& systemClock() {
    static SteadyClock clock;
    return clock;
}

Deadline::Deadline(Clock& clock, unsigned seconds)
    : clock_(clock), start_(clock.milliseconds()), seconds_(seconds) {}

uint64_t Deadline::elapsed() const { return clock_.milliseconds() - start_; }

unsigned Deadline::remaining() const {
    uint64_t limit = static_cast<uint64_t>(seconds_) * 1000;
    uint64_t spent = elapsed();
    return spent >= limit ? 0 : static_cast<unsigned>(limit - spent);
}
