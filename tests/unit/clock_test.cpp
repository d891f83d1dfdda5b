// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/clock.h"

#include <gtest/gtest.h>

#include "tests/unit/portable.h"

namespace caltrim {
namespace {

TEST(WaitSeconds, EndsOnlyWhenStrictlyMoreThanTheTimeHasPassed) {
    FakeClock clock;
    for (double s : {0.0, 0.1, 0.5, 2.0}) {
        const double start = clock.now();
        waitSeconds(clock, s);
        const double waited = clock.now() - start;
        EXPECT_GT(waited, s);
        EXPECT_LT(waited, s + 0.01) << "wait overran for " << s;
    }
}

// CPU time grows only with work done, so a wait that sleeps keeps it at a few
// milliseconds however loaded the machine is, while a wait that polls the
// clock in a loop burns all the processor time it is given (on two cores
// shared with ten busy processes, about a fifth of the wall time).
TEST(WaitSeconds, RealClockSleepsRatherThanSpins) {
    auto& clock = systemClock();
    const double cpuStart = test::processCpuSeconds();
    const double start = clock.now();
    waitSeconds(clock, 0.3);
    const double wall = clock.now() - start;
    const double cpu = test::processCpuSeconds() - cpuStart;
    EXPECT_GT(wall, 0.3);
    EXPECT_LT(cpu, wall / 10) << "CPU " << cpu << " s over a wait of " << wall << " s";
}

} // namespace
} // namespace caltrim
