// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "system/termination.h"

namespace caltrim {

namespace {

class SteadyClock : public Clock {
public:
    double now() override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::max(seconds, 0.0)));
    }
};

// Longest single sleep of a wait: short enough that a wait ends within a few
// milliseconds of its time, long enough that the processor stays idle.
constexpr double kWaitStep = 0.05;
// Shortest sleep: a wait never asks for a step too small to move the clock.
constexpr double kShortestStep = 0.001;

} // namespace

Clock& systemClock() {
    static SteadyClock clock;
    return clock;
}

void waitSeconds(Clock& clock, double seconds) {
    const double start = clock.now();
    for (;;) {
        // Every step of a wait is a point where a request to end the program
        // (system/termination.h) ends it: an exchange polls for its reply
        // through here.
        checkTermination();
        const double elapsed = clock.now() - start;
        if (elapsed > seconds) return;
        clock.sleep(std::clamp(seconds - elapsed, kShortestStep, kWaitStep));
    }
}

} // namespace caltrim
