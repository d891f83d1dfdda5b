#include "core/clock.h"

#include <gtest/gtest.h>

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

TEST(WaitSeconds, RealClockSleepsRatherThanSpins) {
    auto& clock = systemClock();
    const double start = clock.now();
    waitSeconds(clock, 0.05);
    EXPECT_GT(clock.now() - start, 0.05);
}

} // namespace
} // namespace caltrim
