// The factor series of the drift report: times, factor commands, and what a
// series of events makes of sizes, drift rates and flags.
#include "core/factor_series.h"

#include <gtest/gtest.h>

#include <cmath>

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
    EXPECT_EQ(s.flags, 0u);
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
        EXPECT_EQ(flagText(s.flags), "swings");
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
        EXPECT_EQ(flagText(s.flags), "rate doubled");
    }
    {
        SeriesBook book;
        addGain(book, 0, 0);
        addGain(book, 30, 40); // a big rate with too few before it to judge
        EXPECT_EQ(only(book).flags, 0u);
    }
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
    EXPECT_NE(s.flags & kBeyondThreshold, 0u);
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
