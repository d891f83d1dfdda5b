// SPDX-License-Identifier: GPL-3.0-or-later
// Runs under LC_ALL=de_DE.UTF-8 (set by the test's environment).
#include <gtest/gtest.h>

#include "core/number_text.h"
#include "platform/regional.h"

namespace caltrim {
namespace {

TEST(SystemRegional, DecimalCommaLocaleGivesCommaAndRepairsResultTexts) {
    const Regional regional = systemRegional();
    EXPECT_EQ(regional.decimalSeparator, ',');
    EXPECT_EQ(normaliseNumberText("1.5", "#0.00", regional, /*repairSeparator=*/true), "1,50");
}

} // namespace
} // namespace caltrim
