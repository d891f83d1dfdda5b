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

// A calibrator as it really behaves: its stored gain factor never moves
// between visits; its output drifts, and each visit's adjustment corrects
// it. `visit` adds the run of one visit `days` after the start: found as
// stored, left `correctionPpm` of unity away; the host's error of the
// reading (percent of the tolerance) when given.
struct Calibrator {
    SeriesBook& book;
    double stored = kGainUnity;
    const Series& visit(double days, double correctionPpm,
                        std::optional<int> percentOfSpec = std::nullopt) {
        HistoryRun run = runOf();
        if (percentOfSpec) {
            run.testPoint.emplace();
            run.testPoint->percentOfSpec = percentOfSpec;
        }
        const double found = stored;
        stored += ppm(correctionPpm);
        return book.add("K819 SN 1", "dc", static_cast<std::int64_t>(std::llround(days * kDay)),
                        run, adjusted(kGain, found, stored));
    }
};

const Series& only(const SeriesBook& book) {
    EXPECT_EQ(book.series().size(), 1u);
    return book.series().begin()->second;
}

TEST(FactorSeries, TheDriftIsTheFactorAsLeftMovingFromVisitToVisit) {
    // The output drifts 20 ppm per 30 days: every monthly visit finds the
    // factor as it was left and corrects it by +20 ppm. As found less the
    // previous as left is 0 each time; the drift is the as left's movement.
    SeriesBook book;
    Calibrator k819{book};
    for (int month = 0; month < 12; ++month)
        k819.visit(month * 30, 20);
    const Series& s = only(book);
    ASSERT_EQ(s.points.size(), 12u);
    EXPECT_EQ(s.adjustments, 12u);
    EXPECT_EQ(s.visits, 12u);
    EXPECT_FALSE(s.points[0].days);
    EXPECT_FALSE(s.points[0].driftPer30Days);
    for (const SeriesPoint& p : s.points) {
        EXPECT_NEAR(*p.size, 20, 1e-6);
        EXPECT_EQ(p.flags, 0u) << flagText(p.flags);
        EXPECT_FALSE(p.outsideChange);
    }
    EXPECT_NEAR(*s.points[5].days, 30, 1e-9);
    EXPECT_NEAR(*s.points[5].driftPer30Days, 20, 1e-6);
    EXPECT_NEAR(*s.medianRate(), 20, 1e-6);
    // The least-squares line through the twelve as-left values: 20 ppm per
    // 30 days exactly, no scatter, from the first visit to the last.
    const auto trend = s.trend();
    ASSERT_TRUE(trend);
    EXPECT_NEAR(trend->slopePer30Days, 20, 1e-6);
    EXPECT_NEAR(*trend->uncertaintyPer30Days, 0, 1e-6);
    EXPECT_EQ(trend->points, 12u);
    EXPECT_EQ(trend->from, 0);
    EXPECT_EQ(trend->to, 330 * kDay);
    ASSERT_EQ(trend->segments.size(), 1u);
    EXPECT_NEAR(trend->segments[0].atTo - trend->segments[0].atFrom, 11 * 20, 1e-6);
    EXPECT_EQ(s.recentFlags, 0u);

    // A step beyond the threshold is an event, not drift: the visits from it
    // on are a level of their own, and the levels share one slope. A step
    // that stays (the output shifted by 1500 ppm) and a one-visit spike (a
    // bad reading corrected, then corrected back) both leave 20 ppm per 30
    // days, where one line through all as-left values would say 60.8 and
    // 25.2.
    for (const bool stays : {true, false}) {
        SeriesBook stepped;
        Calibrator k{stepped};
        for (int month = 0; month < 12; ++month)
            k.visit(month * 30, month == 6 ? 1520 : month == 7 && !stays ? -1480 : 20);
        const Series& sp = only(stepped);
        EXPECT_NE(sp.points[6].flags & kBeyondThreshold, 0u);
        EXPECT_NEAR(*sp.points[6].driftPer30Days, 1520, 1e-6);
        const auto t = sp.trend();
        ASSERT_TRUE(t);
        EXPECT_NEAR(t->slopePer30Days, 20, 1e-6) << stays;
        EXPECT_NEAR(*t->uncertaintyPer30Days, 0, 1e-6);
        EXPECT_EQ(t->steps(), stays ? 1u : 2u);
        EXPECT_EQ(t->segments.back().to, 330 * kDay);
        // Each level's line runs through its own visits.
        const double atStep =
            (static_cast<double>(k.stored) / kGainUnity - 1) * 1e6 - (stays ? 5 * 20 : 4 * 20);
        EXPECT_NEAR(t->reference / kGainUnity * 1e6 - 1e6 + t->segments.back().atFrom, atStep,
                    1e-3);
    }
}

TEST(FactorSeries, FlagsTellThresholdSwingsAndADoubledRate) {
    {
        SeriesBook book; // default threshold 0.1 % of unity = 1000 ppm
        Calibrator k819{book};
        k819.visit(0, 999);
        k819.visit(30, 1001);
        k819.visit(60, -1001);
        const Series& s = only(book);
        EXPECT_EQ(s.points[0].flags & kBeyondThreshold, 0u);
        EXPECT_NE(s.points[1].flags & kBeyondThreshold, 0u);
        EXPECT_NE(s.points[2].flags & kBeyondThreshold, 0u);
    }
    {
        // Sizes +, -, +, -: the third and fourth swing; a zero size breaks
        // the chain.
        SeriesBook book;
        Calibrator k819{book};
        const double corrections[] = {10, -10, 10, -10, 0, 10, -10};
        for (int i = 0; i < 7; ++i)
            k819.visit(i * 30, corrections[i]);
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
        Calibrator k819{book};
        const double corrections[] = {4, -4, 4, -4, 10, -10, 3, 10};
        for (int i = 0; i < 8; ++i)
            k819.visit(i * 30, corrections[i]);
        const Series& s = only(book);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(s.points[i].flags & kSwings, 0u) << "adjustment " << i;
    }
    {
        // 10 ppm per 30 days, then 40: doubled against the median of the
        // earlier rates, once three rates are known.
        SeriesBook book;
        Calibrator k819{book};
        for (int i = 0; i < 6; ++i)
            k819.visit(i * 30, 10);
        k819.visit(180, 40);
        const Series& s = only(book);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(s.points[i].flags & kRateDoubled, 0u) << i;
        EXPECT_NE(s.points[6].flags & kRateDoubled, 0u);
        EXPECT_EQ(flagText(s.recentFlags), "rate doubled");
    }
    {
        SeriesBook book;
        Calibrator k819{book};
        k819.visit(0, 0);
        k819.visit(30, 40); // a big rate with too few before it to judge
        EXPECT_EQ(only(book).recentFlags, 0u);
    }
}

TEST(FactorSeries, AVisitsDriftIsThatOfItsLastAdjustment) {
    // Monthly visits, each adjusted by +20 ppm and re-run minutes later
    // (+0.1 ppm, then nothing in the same second): one visit each; the
    // re-run's rate replaces its visit's and never drags the median.
    SeriesBook book;
    Calibrator k819{book};
    for (int month = 0; month < 6; ++month) {
        k819.visit(month * 30, 20);
        k819.visit(month * 30 + 10.0 / 1440, 0.1);
        k819.visit(month * 30 + 10.0 / 1440, 0);
    }
    const Series& s = only(book);
    EXPECT_EQ(s.visits, 6u);
    ASSERT_EQ(s.points.size(), 18u);
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        const SeriesPoint& p = s.points[i];
        EXPECT_EQ(p.visitStart, i % 3 == 0) << i;
        EXPECT_EQ(p.driftPer30Days.has_value(), i >= 3) << i;
        EXPECT_EQ(p.flags, 0u) << i;
    }
    EXPECT_NEAR(*s.points[4].size, 0.1, 1e-6);
    // The second visit's first run, from the first visit's last as left
    // (20.1 ppm) over the days since that run; its last run holds the
    // visit's drift, 20.1 ppm over 30 days.
    EXPECT_NEAR(*s.points[3].days, 30 - 10.0 / 1440, 1e-9);
    EXPECT_NEAR(*s.points[3].driftPer30Days, 20 * 30 / (30 - 10.0 / 1440), 1e-6);
    EXPECT_NEAR(*s.points[5].driftPer30Days, 20.1, 1e-6);
    EXPECT_EQ(s.rates.size(), 5u);
    EXPECT_NEAR(*s.medianRate(), 20.1, 1e-6);
    // One trend point per visit, at its last as left.
    EXPECT_EQ(s.trend()->points, 6u);
    EXPECT_NEAR(s.trend()->slopePer30Days, 20.1, 1e-6);

    // A span of zero makes every adjustment a visit of its own.
    SeriesRules rules;
    rules.visitSeconds = 0;
    SeriesBook each(rules);
    Calibrator one{each};
    one.visit(0, 20);
    one.visit(1.0 / 1440, 10);
    EXPECT_TRUE(only(each).points[1].driftPer30Days);
}

TEST(FactorSeries, FlagsAndTheTrendLookAtTheRecentWindowOnly) {
    SeriesRules rules;
    rules.recentFrom = 360 * kDay;
    SeriesBook book(rules);
    Calibrator k819{book};
    // A year of swings, then a year of steady drift of 20 ppm per 30 days
    // with +-0.5 ppm of noise.
    for (int i = 0; i < 12; ++i)
        k819.visit(i * 30, i % 2 ? 30 : -30);
    for (int i = 12; i < 25; ++i)
        k819.visit(i * 30, 20 + (i % 2 ? 0.5 : -0.5));
    const Series& s = only(book);
    EXPECT_EQ(s.recentFlags, 0u) << flagText(s.recentFlags);
    const auto trend = s.trend();
    ASSERT_TRUE(trend);
    EXPECT_NEAR(trend->slopePer30Days, 20, 0.1);
    ASSERT_TRUE(trend->uncertaintyPer30Days);
    EXPECT_GT(*trend->uncertaintyPer30Days, 0);
    EXPECT_LT(*trend->uncertaintyPer30Days, 0.2);
    // The visits in the window, the first to the newest.
    EXPECT_EQ(trend->from, 360 * kDay);
    EXPECT_EQ(trend->to, 720 * kDay);
    EXPECT_EQ(trend->points, 13u);

    // Flags in the window: how many and since when.
    SeriesBook late(rules);
    Calibrator k{late};
    for (int i = 0; i < 15; ++i)
        k.visit(i * 30, i < 11 ? 20 : i % 2 ? 10 : -10);
    const Series& l = only(late);
    EXPECT_EQ(l.recentFlags, unsigned{kSwings});
    EXPECT_EQ(l.recentFlagCount[flagIndex(kSwings)], 2u);
    EXPECT_EQ(l.recentFlagSince[flagIndex(kSwings)], 13 * 30 * kDay);
}

TEST(FactorSeries, TheStatusRanksWhatNeedsAttentionFirst) {
    const auto statusAfter = [](const std::vector<double>& corrections, double asOfDays,
                                std::optional<std::int64_t> recentFrom = {}) {
        SeriesRules rules;
        rules.recentFrom = recentFrom;
        SeriesBook book(rules);
        Calibrator k819{book};
        for (std::size_t i = 0; i < corrections.size(); ++i)
            k819.visit(static_cast<double>(i) * 30, corrections[i]);
        return statusOf(only(book), rules, static_cast<std::int64_t>(asOfDays * kDay));
    };
    // 100 ppm per 30 days against 1000 ppm: 300 days from the last
    // adjustment, 30 of them gone.
    const SeriesStatus steady = statusAfter({100, 100, 100, 100}, 120);
    EXPECT_EQ(steady.standing, Standing::Ok) << steady.why;
    ASSERT_TRUE(steady.daysUntilThreshold);
    EXPECT_NEAR(*steady.daysUntilThreshold, 270, 1e-6);
    EXPECT_EQ(*steady.threshold, 1000);

    const SeriesStatus fast = statusAfter({300, 300, 300}, 100);
    EXPECT_EQ(fast.standing, Standing::Watch);
    EXPECT_NEAR(*fast.daysUntilThreshold, 60, 1e-6);
    const SeriesStatus past = statusAfter({300, 300, 300}, 200);
    EXPECT_EQ(past.standing, Standing::Act);
    EXPECT_LT(*past.daysUntilThreshold, 0);
    // Beyond the threshold at its last adjustment: act, and no count of days
    // until a threshold it is past already (the line's slope of 1190 ppm
    // per 30 days would say 25 days).
    const SeriesStatus beyond = statusAfter({10, 1200}, 30);
    EXPECT_EQ(beyond.standing, Standing::Act);
    EXPECT_FALSE(beyond.daysUntilThreshold);
    const SeriesStatus slowBeyond = statusAfter({2, 2, 2, 2, 2, 2, 1500}, 180);
    EXPECT_FALSE(slowBeyond.daysUntilThreshold);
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

TEST(FactorSeries, CountFactorsAreMeasuredFromTheirLastSettingAgainstAShareOfTheirValue) {
    const auto countSeries = [](SeriesRules rules, const FactorId& id,
                                std::initializer_list<double> left) {
        SeriesBook book(rules);
        int i = 0;
        for (const double value : left)
            book.add("COM1 (/dev/ttyS0)", "rlc", i++ * 60 * kDay, runOf("trim-2t"),
                     adjusted(id, std::nullopt, value));
        return only(book);
    };
    SeriesRules set;
    set.countThreshold = 50;
    const Series s = countSeries(set, kCount, {10000119, 10000159, 10000259});
    EXPECT_FALSE(s.points[0].size);
    EXPECT_NEAR(*s.points[1].size, 40, 1e-9);
    EXPECT_NEAR(*s.points[1].driftPer30Days, 20, 1e-9);
    EXPECT_NEAR(*s.points[2].size, 100, 1e-9);
    EXPECT_EQ(s.points[1].flags & kBeyondThreshold, 0u);
    EXPECT_NE(s.points[2].flags & kBeyondThreshold, 0u);

    // Without --count-threshold: 0.1 % of the factor's value (10000 counts
    // of a 1k standard's 10000119), never less than ten noise bounds (20
    // counts) for a zero factor near nothing.
    const SeriesRules defaults;
    const Series value = countSeries(defaults, kCount, {10000119, 10009119, 10029119});
    EXPECT_EQ(value.points[1].flags & kBeyondThreshold, 0u);
    EXPECT_NE(value.points[2].flags & kBeyondThreshold, 0u);
    EXPECT_NEAR(*thresholdOf(value, defaults, value.value()), 10029.119, 1e-6);
    const FactorId zero{"DCV 10.0000V zero", FactorKind::Count};
    const Series small = countSeries(defaults, zero, {-3, 15, 40});
    EXPECT_EQ(small.points[1].flags & kBeyondThreshold, 0u);
    EXPECT_NE(small.points[2].flags & kBeyondThreshold, 0u);
    EXPECT_EQ(*thresholdOf(small, defaults, small.value()), 20);
}

TEST(FactorSeries, AFactorFoundOtherThanLeftWasChangedOutsideTheRecord) {
    SeriesBook book;
    Calibrator k819{book};
    k819.visit(0, 20);
    k819.visit(30, 20);
    // Between the visits somebody sets it 150 ppm higher by hand; the next
    // visit corrects the output by +20 ppm from there.
    k819.stored += ppm(150);
    k819.visit(60, 20);
    k819.visit(90, 20);
    const Series& s = only(book);
    EXPECT_EQ(s.points[1].flags, 0u);
    EXPECT_EQ(s.points[2].flags, unsigned{kChangedOutside});
    EXPECT_NEAR(*s.points[2].outsideChange, 150, 1e-6);
    // The drift across the gap includes the change: 170 ppm over 30 days.
    EXPECT_NEAR(*s.points[2].driftPer30Days, 170, 1e-6);
    EXPECT_EQ(s.points[3].flags, 0u);
    EXPECT_EQ(s.recentFlagCount[flagIndex(kChangedOutside)], 1u);

    // After a factor sent and not acknowledged the calibrator may hold the
    // old value or the new: either is no outside change, a third is.
    for (const double foundPpm : {0.0, 50.0, 70.0}) {
        SeriesBook maybe;
        Calibrator k{maybe};
        k.visit(0, 0);
        FactorEvent lost{kGain, FactorOutcome::MaySet, std::nullopt, kGainUnity + ppm(50), "P"};
        maybe.add("K819 SN 1", "dc", 30 * kDay, runOf(), lost);
        k.stored = kGainUnity + ppm(foundPpm);
        const Series& m = k.visit(60, 1);
        EXPECT_EQ((m.points.back().flags & kChangedOutside) != 0, foundPpm == 70) << foundPpm;
    }
}

TEST(FactorSeries, TheHostsAsFoundErrorGivesOutOfToleranceVisitsAndTheInterval) {
    // Visits every 30 days; the host finds the reading 20 % of the
    // tolerance off at each (the first run of the visit), the re-run
    // minutes after the adjustment 1 %. The error grows 20 % per 30 days:
    // 80 % is reached 120 days after an adjustment.
    SeriesBook book;
    Calibrator k819{book};
    for (int month = 0; month < 5; ++month) {
        k819.visit(month * 30, 20, 20);
        k819.visit(month * 30 + 0.01, 0, 1);
    }
    const Series& s = only(book);
    EXPECT_EQ(*s.points[0].asFoundError, 20);
    EXPECT_FALSE(s.points[0].errorPer30Days);
    EXPECT_FALSE(s.points[1].asFoundError);
    // From the re-run's adjustment, 29.99 days before.
    EXPECT_NEAR(*s.points[2].errorPer30Days, 20 * 30 / 29.99, 1e-9);
    const SeriesRules rules;
    SeriesStatus status = statusOf(s, rules, 121 * kDay);
    EXPECT_EQ(status.intervalVisits, 4u);
    EXPECT_NEAR(*status.intervalDays, 80 / (80 / (4 * 29.99)), 1e-9);
    EXPECT_EQ(status.standing, Standing::Ok) << status.why;

    // Found at 130 %: out of tolerance as found, act.
    k819.visit(150, 30, -130);
    const Series& oot = only(book);
    EXPECT_EQ(oot.points.back().flags, unsigned{kOutOfTolerance});
    status = statusOf(oot, rules, 150 * kDay);
    EXPECT_EQ(status.standing, Standing::Act);
    EXPECT_EQ(status.why, "found out of tolerance at its last visit");
    EXPECT_NEAR(*status.intervalDays, 80 / (210 / (4 * 29.99 + 30 - 0.01)), 1e-9);

    // Two visits giving a rate are too few.
    SeriesBook few;
    Calibrator k{few};
    for (int month = 0; month < 3; ++month)
        k.visit(month * 30, 5, 10);
    const SeriesStatus tooFew = statusOf(only(few), rules, 60 * kDay);
    EXPECT_EQ(tooFew.intervalVisits, 2u);
    EXPECT_FALSE(tooFew.intervalDays);
}

TEST(FactorSeries, RefusalsAndFailuresAreMarkedWithWhyAndLeaveTheSeriesAsItWas) {
    SeriesBook book;
    Calibrator k819{book};
    k819.visit(0, 10);
    HistoryRun refused = runOf();
    refused.notes = {{kRefusedNote, "band exceeded: >10% HIGH!"}};
    FactorEvent refusal{kGain, FactorOutcome::Refused, k819.stored, std::nullopt, ""};
    book.add("K819 SN 1", "dc", 30 * kDay, refused, refusal);
    HistoryRun failed = runOf();
    failed.commands = {{"Y", "OK", "", 1}, {"P268461846", "PORT ERROR", "gone", 1}};
    FactorEvent failure{kGain, FactorOutcome::Failed, std::nullopt, std::nullopt, "P268461846"};
    book.add("K819 SN 1", "dc", 45 * kDay, failed, failure);
    k819.visit(60, 20);
    const Series& s = only(book);
    EXPECT_EQ(s.refusals, 1u);
    EXPECT_EQ(s.failures, 1u);
    EXPECT_EQ(s.visits, 4u);
    EXPECT_EQ(s.points[1].why, "band exceeded: >10% HIGH!");
    EXPECT_EQ(s.points[2].why, "P268461846: PORT ERROR");
    // The drift runs from the last adjustment, 60 days before.
    EXPECT_NEAR(*s.points[3].days, 60, 1e-9);
    EXPECT_NEAR(*s.points[3].driftPer30Days, 10, 1e-6);
    EXPECT_EQ(s.points[3].flags, 0u);
}

TEST(FactorSeries, ASeriesKeepsABoundedNumberOfEventsAndCountsTheRest) {
    SeriesRules rules;
    rules.keptEvents = 5;
    SeriesBook book(rules);
    Calibrator k819{book};
    for (int i = 0; i < 12; ++i)
        k819.visit(i * 30, i == 1 ? 2000 : 10);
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
    const FactorEvent back{kGain, FactorOutcome::Adjusted, 1e308, -1e308, "P1"};
    book.add("K819 SN 1", "dc", 0, runOf(), wild);
    book.add("K819 SN 1", "dc", 30 * kDay, runOf(), back);
    const Series& s = only(book);
    for (const SeriesPoint& p : s.points) {
        EXPECT_FALSE(p.size);
        EXPECT_FALSE(p.driftPer30Days);
        EXPECT_FALSE(p.outsideChange);
        EXPECT_EQ(p.flags & ~unsigned{kChangedOutside}, 0u);
    }
    EXPECT_FALSE(s.medianRate());
    EXPECT_FALSE(s.trend());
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
