// The one deadline of a run (--timeout), read off a clock that the tests can set by hand.
#pragma once

#include <stdint.h>

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds since any fixed point; never goes back.
    virtual uint64_t milliseconds() = 0;
};

// The steady clock of the machine.
Clock& systemClock();

class Deadline {
  public:
    Deadline(Clock& clock, unsigned seconds);

    bool passed() const { return remaining() == 0; }
    // Milliseconds left, 0 once it has passed.
    unsigned remaining() const;
    // Milliseconds since the run started.
    uint64_t elapsed() const;
    unsigned seconds() const { return seconds_; }
    Clock& clock() const { return clock_; }

  private:
    Clock& clock_;
    uint64_t start_;
    unsigned seconds_;
};
