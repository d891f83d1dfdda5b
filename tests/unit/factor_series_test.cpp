// SPDX-License-Identifier: GPL-3.0-or-later
// The factor series of the drift report: times, factor commands, and what a
// series of events makes of sizes, drift rates and flags.
#include "history/factor_series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/identity.h"

namespace caltrim {
namespace {

constexpr std::int64_t kDay = 86400;

TEST(FactorSeries, UtcSecondsReadsTheHistoryTimesAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-03-01T08:15:30Z", 1772352930},
        {"2024-02-29", 1709164800},
        {"2026-03-01T09:15:30+01:00", 1772352930},
        {"2026-03-01T08:15:30.250Z", 1772352930},
        {"1969-12-31T23:59:59Z", -1},
        {"2025-02-29", std::nullopt},
        {"2026-03-01T24:00:00Z", std::nullopt},
        {"2026-03-01T08:15:30", std::nullopt}, // local time: left to the caller
        {"2026-3-01", std::nullopt},
        {"", std::nullopt},
        {"2026-03-01T08:15:30Zjunk", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utcSeconds(c.text), c.seconds) << c.text;
}

TEST(FactorSeries, LetterCommandTakesOnlyALetterAndAWholeNumber) {
    EXPECT_EQ(letterCommand("P268461846")->letter, 'P');
    EXPECT_EQ(letterCommand("P268461846")->value, 268461846);
    EXPECT_EQ(letterCommand("Z-40")->value, -40);
    for (const char* text :
         {"Y", "T", "P", "P-", "P1e5", "P 12", "p12", "P12\r", "%", "", "P1234567890123456789"}) {
        EXPECT_FALSE(letterCommand(text)) << text;
    }
}

const FactorId kGain{"DCV 10.0000V positive", FactorKind::Gain};
const FactorId kCount{"2-wire 1k P", FactorKind::Count};

HistoryRun runOf(const std::string& program = "trim-dc") {
    HistoryRun run;
    run.program = program;
    run.port = "COM1";
    return run;
}

FactorEvent adjusted(const FactorId& id, std::optional<double> found, double left) {
    FactorEvent event;
    event.factor = id;
    event.found = found;
    event.left = left;
    event.command = "P" + std::to_string(static_cast<long long>(left));
    return event;
}

double ppm(double p) {
    return kGainUnity * p * 1e-6;
}

// Adds a gain adjustment `days` after the start: found at `driftPpm` off
// unity, left at unity.
void addGain(SeriesBook& book, double days, double foundPpm, double leftPpm = 0) {
    book.add("K819 SN 1", "dc", static_cast<std::int64_t>(days * kDay), runOf(),
             adjusted(kGain, kGainUnity + ppm(foundPpm), kGainUnity + ppm(leftPpm)));
}

const Series& only(const SeriesBook& book) {
    EXPECT_EQ(book.series().size(), 1u);
    return book.series().begin()->second;
}

TEST(FactorSeries, SteadyDriftGivesItsSizesAndRateAndNoFlag) {
    SeriesBook book;
    for (int month = 0; month < 12; ++month)
        addGain(book, month * 30, 20);
    const Series& s = only(book);
    ASSERT_EQ(s.points.size(), 12u);
    EXPECT_EQ(s.adjustments, 12u);
    EXPECT_FALSE(s.points[0].days);
    for (const SeriesPoint& p : s.points) {
        EXPECT_NEAR(*p.size, -20, 1e-6);
        EXPECT_EQ(p.flags, 0u);
    }
    EXPECT_NEAR(*s.points[5].days, 30, 1e-9);
    EXPECT_NEAR(*s.points[5].driftPer30Days, 20, 1e-6);
    EXPECT_NEAR(*s.medianRate(), 20, 1e-6);
    EXPECT_EQ(s.recentFlags, 0u);
    EXPECT_EQ(s.visits, 12u);
}

TEST(FactorSeries, FlagsTellThresholdSwingsAndADoubledRate) {
    {
        SeriesBook book; // default threshold 0.1 % of unity = 1000 ppm
        addGain(book, 0, 999);
        addGain(book, 30, 1001);
        addGain(book, 60, -1001);
        const Series& s = only(book);
        EXPECT_EQ(s.points[0].flags & kBeyondThreshold, 0u);
        EXPECT_NE(s.points[1].flags & kBeyondThreshold, 0u);
        EXPECT_NE(s.points[2].flags & kBeyondThreshold, 0u);
    }
    {
        // Sizes -, +, -, +: the third and fourth swing; a zero size breaks
        // the chain.
        SeriesBook book;
        const double found[] = {10, -10, 10, -10, 0, 10, -10};
        for (int i = 0; i < 7; ++i)
            addGain(book, i * 30, found[i]);
        const Series& s = only(book);
        const unsigned expected[] = {0, 0, kSwings, kSwings, 0, 0, 0};
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(s.points[i].flags & kSwings, expected[i]) << "adjustment " << i;
        EXPECT_EQ(flagText(s.recentFlags), "swings");
    }
    {
        // Sizes within the noise bound (5 ppm by default) never swing, and
        // one breaks a chain.
        SeriesBook book;
        const double found[] = {4, -4, 4, -4, 10, -10, 3, 10};
        for (int i = 0; i < 8; ++i)
            addGain(book, i * 30, found[i]);
        const Series& s = only(book);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(s.points[i].flags & kSwings, 0u) << "adjustment " << i;
    }
    {
        // 10 ppm per 30 days, then 40: doubled against the median of the
        // earlier rates, once three rates are known.
        SeriesBook book;
        for (int i = 0; i < 6; ++i)
            addGain(book, i * 30, 10);
        addGain(book, 180, 40);
        const Series& s = only(book);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(s.points[i].flags & kRateDoubled, 0u) << i;
        EXPECT_NE(s.points[6].flags & kRateDoubled, 0u);
        EXPECT_EQ(flagText(s.recentFlags), "rate doubled");
    }
    {
        SeriesBook book;
        addGain(book, 0, 0);
        addGain(book, 30, 40); // a big rate with too few before it to judge
        EXPECT_EQ(only(book).recentFlags, 0u);
    }
}

TEST(FactorSeries, ReRunsWithinAVisitKeepTheirSizesButDriftIsTakenBetweenVisits) {
    // Monthly visits, each adjusted and re-run minutes later: the re-run's
    // 0.1 ppm of noise is a size, not a rate of thousands of ppm per 30
    // days, and rates of runs seconds apart never drag the median to zero.
    SeriesBook book;
    for (int month = 0; month < 6; ++month) {
        addGain(book, month * 30, 20);
        addGain(book, month * 30 + 10.0 / 1440, 0.1);
        addGain(book, month * 30 + 10.0 / 1440, 0); // the same second
    }
    const Series& s = only(book);
    EXPECT_EQ(s.visits, 6u);
    ASSERT_EQ(s.points.size(), 18u);
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        const SeriesPoint& p = s.points[i];
        EXPECT_EQ(p.visitStart, i % 3 == 0) << i;
        EXPECT_EQ(p.driftPer30Days.has_value(), i % 3 == 0 && i > 0) << i;
        EXPECT_EQ(p.flags, 0u) << i;
    }
    EXPECT_NEAR(*s.points[1].size, -0.1, 1e-6);
    // From the visit's last as left (unity) over the days since that run.
    EXPECT_NEAR(*s.points[3].days, 30 - 10.0 / 1440, 1e-9);
    EXPECT_NEAR(*s.points[3].driftPer30Days, 20 * 30 / (30 - 10.0 / 1440), 1e-6);
    EXPECT_NEAR(*s.medianRate(), 20, 0.01);

    // A span of zero makes every adjustment a visit of its own.
    SeriesRules rules;
    rules.visitSeconds = 0;
    SeriesBook each(rules);
    addGain(each, 0, 20);
    addGain(each, 1.0 / 1440, 10);
    EXPECT_TRUE(only(each).points[1].driftPer30Days);
}

TEST(FactorSeries, FlagsAndTheTrendLookAtTheRecentWindowOnly) {
    SeriesRules rules;
    rules.recentFrom = 360 * kDay;
    SeriesBook book(rules);
    // A year of swings, then a year of steady drift of 20 ppm per 30 days.
    for (int i = 0; i < 12; ++i)
        addGain(book, i * 30, i % 2 ? 30 : -30);
    for (int i = 12; i < 25; ++i)
        addGain(book, i * 30, 20 + (i % 2 ? 0.5 : -0.5));
    const Series& s = only(book);
    EXPECT_EQ(s.recentFlags, 0u) << flagText(s.recentFlags);
    const auto trend = s.trend();
    ASSERT_TRUE(trend);
    EXPECT_NEAR(trend->slopePer30Days, 20, 0.1);
    ASSERT_TRUE(trend->uncertaintyPer30Days);
    EXPECT_GT(*trend->uncertaintyPer30Days, 0);
    EXPECT_LT(*trend->uncertaintyPer30Days, 0.2);
    // From the last adjustment before the window to the newest.
    EXPECT_EQ(trend->from, 330 * kDay);
    EXPECT_EQ(trend->to, 720 * kDay);
    EXPECT_EQ(trend->points, 14u);

    // Flags in the window: how many and since when.
    SeriesBook late(rules);
    for (int i = 0; i < 15; ++i)
        addGain(late, i * 30, i < 11 ? 20 : i % 2 ? 10 : -10);
    const Series& l = only(late);
    EXPECT_EQ(l.recentFlags, unsigned{kSwings});
    EXPECT_EQ(l.recentFlagCount[1], 2u);
    EXPECT_EQ(l.recentFlagSince[1], 13 * 30 * kDay);
}

TEST(FactorSeries, TheStatusRanksWhatNeedsAttentionFirst) {
    const auto statusAfter = [](const std::vector<double>& found, double asOfDays,
                                std::optional<std::int64_t> recentFrom = {}) {
        SeriesRules rules;
        rules.recentFrom = recentFrom;
        SeriesBook book(rules);
        for (std::size_t i = 0; i < found.size(); ++i)
            addGain(book, static_cast<double>(i) * 30, found[i]);
        return statusOf(only(book), rules, static_cast<std::int64_t>(asOfDays * kDay));
    };
    // 100 ppm per 30 days against 1000 ppm: 300 days from the last
    // adjustment, 30 of them gone.
    const SeriesStatus steady = statusAfter({100, 100, 100, 100}, 120);
    EXPECT_EQ(steady.standing, Standing::Ok);
    ASSERT_TRUE(steady.daysUntilThreshold);
    EXPECT_NEAR(*steady.daysUntilThreshold, 270, 1e-6);
    EXPECT_EQ(*steady.threshold, 1000);

    const SeriesStatus fast = statusAfter({300, 300, 300}, 100);
    EXPECT_EQ(fast.standing, Standing::Watch);
    EXPECT_NEAR(*fast.daysUntilThreshold, 60, 1e-6);
    const SeriesStatus past = statusAfter({300, 300, 300}, 200);
    EXPECT_EQ(past.standing, Standing::Act);
    EXPECT_LT(*past.daysUntilThreshold, 0);
    EXPECT_EQ(statusAfter({10, 1200}, 30).standing, Standing::Act);
    EXPECT_EQ(statusAfter({10, 10}, 400, 365 * kDay).standing, Standing::NoRecent);
    // A single adjustment has no trend, so no days to tell.
    EXPECT_FALSE(statusAfter({10}, 0).daysUntilThreshold);

    std::vector<SeriesStatus> order = {steady, past, statusAfter({10}, 0), fast};
    std::stable_sort(order.begin(), order.end(), needsMoreAttention);
    EXPECT_EQ(order[0].standing, Standing::Act);
    EXPECT_EQ(order[1].standing, Standing::Watch);
    EXPECT_NEAR(*order[2].daysUntilThreshold, 270, 1e-6);
    EXPECT_FALSE(order[3].daysUntilThreshold);
}

TEST(FactorSeries, ACountFactorNotReadIsMeasuredFromItsLastSetting) {
    SeriesRules rules;
    rules.countThreshold = 50;
    SeriesBook book(rules);
    const double left[] = {10000119, 10000159, 10000259};
    for (int i = 0; i < 3; ++i)
        book.add("COM1 (/dev/ttyS0)", "rlc", i * 60 * kDay, runOf("trim-2t"),
                 adjusted(kCount, std::nullopt, left[i]));
    const Series& s = only(book);
    EXPECT_FALSE(s.points[0].size);
    EXPECT_NEAR(*s.points[1].size, 40, 1e-9);
    EXPECT_NEAR(*s.points[1].driftPer30Days, 20, 1e-9);
    EXPECT_NEAR(*s.points[2].size, 100, 1e-9);
    EXPECT_EQ(s.points[1].flags & kBeyondThreshold, 0u);
    EXPECT_NE(s.points[2].flags & kBeyondThreshold, 0u);
}

TEST(FactorSeries, RefusalsAndFailuresAreMarkedWithWhyAndLeaveTheSeriesAsItWas) {
    SeriesBook book;
    addGain(book, 0, 10);
    HistoryRun refused = runOf();
    refused.notes = {{kRefusedNote, "band exceeded: >10% HIGH!"}};
    FactorEvent refusal{kGain, FactorOutcome::Refused, kGainUnity * 1.2, std::nullopt, ""};
    book.add("K819 SN 1", "dc", 30 * kDay, refused, refusal);
    HistoryRun failed = runOf();
    failed.commands = {{"Y", "OK", "", 1}, {"P268461846", "PORT ERROR", "gone", 1}};
    FactorEvent failure{kGain, FactorOutcome::Failed, std::nullopt, std::nullopt, "P268461846"};
    book.add("K819 SN 1", "dc", 45 * kDay, failed, failure);
    addGain(book, 60, 20);
    const Series& s = only(book);
    EXPECT_EQ(s.refusals, 1u);
    EXPECT_EQ(s.failures, 1u);
    EXPECT_EQ(s.points[1].why, "band exceeded: >10% HIGH!");
    EXPECT_EQ(s.points[2].why, "P268461846: PORT ERROR");
    // The drift runs from the last adjustment, 60 days before.
    EXPECT_NEAR(*s.points[3].days, 60, 1e-9);
    EXPECT_NEAR(*s.points[3].driftPer30Days, 10, 1e-6);
}

TEST(FactorSeries, ASeriesKeepsABoundedNumberOfEventsAndCountsTheRest) {
    SeriesRules rules;
    rules.keptEvents = 5;
    SeriesBook book(rules);
    for (int i = 0; i < 12; ++i)
        addGain(book, i * 30, i == 1 ? 2000 : 10);
    const Series& s = only(book);
    EXPECT_EQ(s.points.size(), 5u);
    EXPECT_EQ(s.dropped, 7u);
    EXPECT_EQ(s.adjustments, 12u);
    EXPECT_LE(s.rates.size(), 5u);
    EXPECT_EQ(s.points.front().time, 7 * 30 * kDay);
    // A flag of an event no longer kept still marks the series.
    EXPECT_NE(s.recentFlags & kBeyondThreshold, 0u);
}

TEST(FactorSeries, FactorsNoCalibratorHoldsGiveNoInfiniteSizeOrRate) {
    SeriesBook book;
    const FactorEvent wild{kGain, FactorOutcome::Adjusted, -1e308, 1e308, "P1"};
    book.add("K819 SN 1", "dc", 0, runOf(), wild);
    book.add("K819 SN 1", "dc", 30 * kDay, runOf(), wild);
    const Series& s = only(book);
    for (const SeriesPoint& p : s.points) {
        EXPECT_FALSE(p.size);
        EXPECT_FALSE(p.driftPer30Days);
        EXPECT_EQ(p.flags, 0u);
    }
    EXPECT_FALSE(s.medianRate());
}

TEST(FactorSeries, SeriesAreOnePerCalibratorFamilyAndFactor) {
    SeriesBook book;
    const FactorId negative{"DCV 10.0000V negative", FactorKind::Gain};
    book.add("K819 SN 1", "dc", 0, runOf(), adjusted(kGain, kGainUnity, kGainUnity));
    book.add("K819 SN 2", "dc", 0, runOf(), adjusted(kGain, kGainUnity, kGainUnity));
    book.add("K819 SN 1", "dc", 0, runOf(), adjusted(negative, kGainUnity, kGainUnity));
    book.add("K819 SN 1", "dc", kDay, runOf(), adjusted(kGain, kGainUnity, kGainUnity));
    EXPECT_EQ(book.series().size(), 3u);
    HistoryRun old = runOf();
    old.device = "/dev/ttyS1";
    EXPECT_EQ(calibratorOf(old), "COM1 (/dev/ttyS1)");
    old.instrument = "K819 SN 123456";
    EXPECT_EQ(calibratorOf(old), "K819 SN 123456");
    EXPECT_EQ(calibratorOf(runOf("factorpeek")), "COM1");
    HistoryRun portless = runOf("gpibmeter");
    portless.port.clear();
    EXPECT_EQ(calibratorOf(portless), "gpibmeter");
}

} // namespace
} // namespace caltrim
