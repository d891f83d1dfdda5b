// SPDX-License-Identifier: GPL-3.0-or-later
// Seconds clock and timed waits. The clock is monotonic, so a wait that spans
// midnight ends on time; waits sleep in short steps and never spin.
#pragma once

namespace caltrim {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic scale, with fractions.
    virtual double now() = 0;
    // Gives the processor away for about `seconds` (a short step of a wait).
    virtual void sleep(double seconds) = 0;
};

// The process's monotonic clock (std::chrono::steady_clock).
Clock& systemClock();

// Returns once more than `seconds` have passed on `clock` (strictly greater).
// Each step first checks for a request to end the program
// (checkTermination, system/termination.h), which ends it there.
void waitSeconds(Clock& clock, double seconds);

// A clock for tests: time moves only when someone sleeps or calls advance().
class FakeClock : public Clock {
public:
    double now() override { return time_; }
    // At least a millisecond, so that time moves however far it has run.
    void sleep(double seconds) override { advance(seconds > 0.001 ? seconds : 0.001); }
    virtual void advance(double seconds) { time_ += seconds; }

private:
    double time_ = 1000.0;
};

} // namespace caltrim
