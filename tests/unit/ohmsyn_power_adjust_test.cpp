// SPDX-License-Identifier: GPL-3.0-or-later
// The OHMSYN and power adjust programs: resolution tables, the zero point's
// correction and ratio test, the full-scale fraction and the verdicts.
#include "ohmsyn-power/ohmsyn_power_adjust.h"

#include <gtest/gtest.h>

#include "adjust_run_fixture.h"

namespace caltrim::ohmsyn_power {
namespace {

// The factor value that stands for a gain of exactly one, 2 to the power 28. Expected factors
// below are fractions of it.
constexpr long kUnity = 268435456;

// A magnitude equal to a limit belongs to the next row: 999.999 still counts in 0.00001, 1000
// already in 0.0001. The sign is ignored, as the negative rows show.
TEST(SynResolution, RowsByMagnitudeWithStrictLimits) {
    struct Case {
        void (*table)(double, double&);
        double G;
        double expected;
    };
    const Case cases[] = {
        {ohmsynResolution, 999.999, 0.00001}, {ohmsynResolution, 1000, 0.0001},
        {ohmsynResolution, -10000, 0.001},    {ohmsynResolution, 499999, 0.01},
        {ohmsynResolution, 500000, 0.1},      {ohmsynResolution, 5000000, 1},
        {powerResolution, 0.0005, 5e-9},      {powerResolution, 0.001, 2.5e-8},
        {powerResolution, 0.01, 2.5e-7},      {powerResolution, 0.5, 2.5e-6},
        {powerResolution, 1, 5e-5},           {powerResolution, -1000, 5e-5},
    };
    for (const Case& c : cases) {
        // Cleared for each row so that a table function that left its output untouched would fail
        // the comparison instead of passing on an earlier value.
        double resolution = 0;
        c.table(c.G, resolution);
        EXPECT_DOUBLE_EQ(resolution, c.expected) << c.G;
    }
}

class SynRunTest : public AdjustRunFixture {
protected:
    // Runs one whole adjustment with the given build and returns its exit code. SynRun is
    // constructed anew inside each run, so no state of it carries over between table rows.
    // Refusals and calculation errors also end with 0; tests must look at the boxes, the log and
    // the record to tell outcomes apart.
    int run(const SynBuild& build) {
        return runToEnd([&](RunState& state, auto adjustRun) {
            SynRun syn{state, build};
            adjustRun(synRunConfig(syn));
        });
    }
    // Returns the commands after the first two, the first of which is the "Y" that asks for the
    // factors. The minimum keeps the start iterator within the list when fewer than two were sent,
    // and the result is then empty.
    std::vector<std::string> sent() {
        auto commands = port().commands();
        return {commands.begin() + std::min<std::ptrdiff_t>(2, std::ssize(commands)),
                commands.end()};
    }
};

// With unity at 268435456, the lower limit of 0.9 x unity is 241591910.4, so 241591911 is sent
// again and 241591910 is not. Unity itself is excluded. In the last row the zero factor becomes
// -8.23, and rounding toward minus infinity makes that -9.
TEST_F(SynRunTest, OhmsynZeroPointCorrectsFullScaleOnlyJustBelowUnity) {
    struct Case {
        const char* nominal;
        const char* reading;
        long fullScale;
        std::vector<std::string> sent;
    };
    // Zero band |G x 0.5| >= |N|; a 100 R range counts 1e-5 R. With R = N the
    // correction is the present factor, sent when 0.9 x unity <= F < unity.
    const Case cases[] = {
        {"50R", "50R", kUnity, {"Z-7", "Z-7"}},
        {"50R", "50R", kUnity - 1, {"Z-7", "N268435455", "Z-7"}},
        {"0R", "0R", 241591911, {"Z-7", "N241591911", "Z-7"}},
        {"0R", "0R", 241591910, {"Z-7", "Z-7"}},
        // D = 0.0000123 R: Z = -7 - 1.23.
        {"0R", "0.0000123R", kUnity, {"Z-9", "Z-9"}},
    };
    for (const Case& c : cases) {
        reset();
        writeRecord("OHM", c.nominal, "100R", c.reading);
        // The pairs give a position in the dump and its value. The OHMSYN program takes its zero
        // factor from position 23 and its full-scale factor from 34.
        calibrator(factorDump({{23, -7}, {34, c.fullScale}}));
        EXPECT_EQ(run(kTrimOhmsyn), 0);
        EXPECT_EQ(sent(), c.sent) << c.nominal << " " << c.fullScale;
        // Each accepted command logs one "OK", so the row with a full-scale correction between the
        // two zero commands has three.
        const std::string words = c.sent.size() == 3 ? "OK\rOK\rOK\r" : "OK\rOK\r";
        // Drops the letter Z, because the log shows the bare factor.
        const std::string zero = c.sent.front().substr(1);
        EXPECT_EQ(window.log, "Reading = " + std::string(c.reading) + " : 12% Spec.\r\r" +
                                  "Getting Cal Factors...OK\rOK\rCalculating ZERO Cal Factor..." +
                                  words + "\rZero = " + zero + "\r" + kRestartingText);
        EXPECT_TRUE(window.boxes.empty());
    }
    EXPECT_EQ(window.windowCaption, "K819 OHMSYN Calibration : V6.0 [COM3]");
    EXPECT_EQ(port().commands().front(), "Y") << "no firmware query";
}

// The factor is scaled by nominal / reading: 268435456 x 100 / 101 is 265777679.2, sent without
// its fraction. The build decides the command letter, N or P, while the sign of the nominal
// decides whether the log says POS or NEG.
TEST_F(SynRunTest, FullScalePointCorrectsByTheErrorFraction) {
    struct Case {
        const SynBuild* build;
        const char* nominal;
        const char* reading;
        const char* sent;
        const char* line;
    };
    // 1 % high lowers the factor by 1/101 of it: 268435456 x 100/101.
    const Case cases[] = {
        {&kTrimOhmsyn, "100R", "101R", "N265777679", "POS = 265777679"},
        {&kTrimOhmsyn, "-100R", "-101R", "N265777679", "NEG = 265777679"},
        {&kTrimWatt, "100W", "101W", "P265777679", "POS = 265777679"},
    };
    for (const Case& c : cases) {
        reset();
        // The record says "PWR" for the OHMSYN rows as well; the program is chosen by the build
        // passed to run, not by this field.
        writeRecord("PWR", c.nominal, "100R", c.reading);
        calibrator(factorDump({{1, kUnity}, {12, 5}, {23, 3}, {34, kUnity}}));
        EXPECT_EQ(run(*c.build), 0);
        // A full-scale point sends only its own factor and leaves the zero factor alone, so
        // exactly one command is expected.
        EXPECT_EQ(sent(), std::vector<std::string>{c.sent}) << c.build->name;
        EXPECT_TRUE(window.log.ends_with("Calculating FS Cal Factor...OK\r\r" +
                                         std::string(c.line) + "\r" + kRestartingText))
            << window.log;
    }
}

// The reading may lie between 0.2 and 5 times the nominal, limits included. The sign does not
// count: -5 W against 1 W passes. Outside these limits nothing is sent and an information box
// appears.
TEST_F(SynRunTest, PowerRatioTestBoundsAreInclusive) {
    struct Case {
        const char* nominal;
        const char* reading;
        bool sent;
    };
    const Case cases[] = {{"1W", "0.2W", true},
                          {"1W", "5W", true},
                          {"1W", "-5W", true},
                          {"1W", "0.19W", false},
                          {"1W", "5.01W", false}};
    for (const Case& c : cases) {
        reset();
        writeRecord("PWR", c.nominal, "10W", c.reading);
        calibrator(factorDump({{1, kUnity}, {23, 0}}));
        EXPECT_EQ(run(kTrimWatt), 0);
        EXPECT_EQ(sent().size(), c.sent ? 1u : 0u) << c.reading;
        if (c.sent) {
            EXPECT_TRUE(window.boxes.empty());
            continue;
        }
        // An assertion that stops the test, because the lines after it index the first box.
        ASSERT_EQ(window.boxes.size(), 1u);
        EXPECT_EQ(window.boxes[0].title, "Error - Required Zero Factor Correction too high");
        EXPECT_EQ(window.boxes[0].icon, BoxIcon::Information);
        EXPECT_TRUE(window.boxes[0].text.ends_with("Calculating ZERO Cal Factor..."));
    }
    // 0.2 W on a 10 W range (5e-5 W a count): Z = 0 - (0.2 - 1) / 5e-5.
    reset();
    writeRecord("PWR", "1W", "10W", "0.2W");
    calibrator(factorDump({{1, kUnity}, {23, 0}}));
    run(kTrimWatt);
    EXPECT_EQ(sent(), std::vector<std::string>{"Z16000"});
}

// What goes back to the host depends on whether the point is zero or full scale, not on whether a
// factor was sent: the refused 20 W point reads back the same as the accepted 10.01 W one. The
// record goes in with a count of 3, and full-scale points return 2 with restart flag 0. Zero
// points, a nominal of 0 and a missing dump return 0 with flag -1.
TEST_F(SynRunTest, PowerVerdictFollowsTheKindOfPoint) {
    struct Case {
        const char* nominal;
        const char* reading;
        std::string yReply;
        int restartFlag, rerunCountOut;
    };
    const Case cases[] = {
        {"1W", "1W", factorDump({{1, kUnity}}), -1, 0},     // zero point
        {"10W", "10.01W", factorDump({{1, kUnity}}), 0, 2}, // full scale, sent
        {"10W", "20W", factorDump({{1, kUnity}}), 0, 2},    // full scale, refused
        {"10W", "0W", factorDump({{1, kUnity}}), 0, 2},     // reading too low
        {"0W", "0W", factorDump({{1, kUnity}}), -1, 0},     // nominal 0: division by zero
        {"10W", "10.01W", "", -1, 0},                       // no dump
    };
    for (const Case& c : cases) {
        reset();
        writeRecord("PWR", c.nominal, "10W", c.reading, 3);
        calibrator(c.yReply);
        EXPECT_EQ(run(kTrimWatt), 0);
        // The verdict is read from the record after the run, since that is where the program
        // leaves it.
        const HostRecord r = readBack();
        EXPECT_EQ(r.restartFlag, c.restartFlag) << c.nominal << " " << c.reading;
        EXPECT_EQ(r.rerunCountOut, c.rerunCountOut) << c.nominal << " " << c.reading;
        EXPECT_TRUE(window.log.ends_with(kRestartingText)) << window.log;
    }
    // The nominal of 0 is reported as a calculation error; nothing is sent.
    reset();
    writeRecord("PWR", "0W", "10W", "0W");
    calibrator(factorDump({{1, kUnity}}));
    run(kTrimWatt);
    // With a nominal of 0 the ratio of reading to nominal cannot be formed, so the failure comes
    // before any factor command.
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text,
              "An error occurred while calculating the new calibration factor :\rDivision by zero");
    EXPECT_TRUE(sent().empty());
}

// The first row shows that commands already sent are not undone. D is 100 R, or 10000000 counts of
// 0.00001 R, so "Z-10000000" goes out before the full-scale step fails. In the 150R row the factor
// would have to fall to two thirds, far past the 10 % limit.
TEST_F(SynRunTest, RefusalsErrorsAndAnEmptyDump) {
    struct Case {
        const char* nominal;
        const char* range;
        const char* reading;
        std::string yReply;
        std::vector<std::string> sent;
        const char* title; // "" for no box
        const char* logEnd;
    };
    const Case cases[] = {
        // G - D = 0 divides by zero after the first "Z" has gone out.
        {"0R",
         "100R",
         "100R",
         factorDump({{34, kUnity}}),
         {"Z-10000000"},
         "Cal Factor Calculation Error",
         "ZERO Cal Factor...OK\r"},
        {"100R",
         "100R",
         "0R",
         factorDump({{34, kUnity}}),
         {},
         "Problem Detected",
         "Calculating  - Reading Too Low!\r\r"},
        {"100R",
         "100R",
         "150R",
         factorDump({{34, kUnity}}),
         {},
         "Problem Detected",
         "FS Cal Factor...>10% LOW!\r\r"},
        // An empty dump: "Failed" only, no box.
        {"100R",
         "100R",
         "101R",
         "",
         {},
         "",
         "Getting Cal Factors...NOT ACCEPTED\rNOT ACCEPTED\rFailed\r"},
    };
    for (const Case& c : cases) {
        reset();
        writeRecord("OHM", c.nominal, c.range, c.reading);
        calibrator(c.yReply);
        EXPECT_EQ(run(kTrimOhmsyn), 0);
        // The command list is compared only when the calibrator supplied a dump, so the empty list
        // in the last row is not an expectation.
        if (!c.yReply.empty()) {
            EXPECT_EQ(sent(), c.sent) << c.reading;
        }
        // An empty title means no box, tested by its first character. The assertion also protects
        // the access to the first box below.
        ASSERT_EQ(window.boxes.size(), *c.title ? 1u : 0u) << c.reading;
        if (*c.title) {
            EXPECT_EQ(window.boxes[0].title, c.title);
        }
        EXPECT_TRUE(window.log.ends_with(c.logEnd + std::string(kRestartingText))) << window.log;
        // The OHMSYN program returns -1 for its full-scale refusals too, unlike the power program,
        // which returns 0 for them.
        EXPECT_EQ(readBack().restartFlag, -1);
    }
}

// A record marked "B" ends the run before anything visible happens: no window, no box and not even
// the "Y" query on the port.
TEST_F(SynRunTest, AsFoundEndsSilently) {
    writeRecord("PWR", "10W", "10W", "10W", 3, "B");
    // Taken before the run, so that the last check can prove the record was left unchanged byte
    // for byte.
    const std::string before = fileBytes(recordFile.path);
    EXPECT_EQ(run(kTrimWatt), 0);
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_FALSE(window.shown);
    EXPECT_TRUE(port().written.empty());
    EXPECT_EQ(fileBytes(recordFile.path), before);
}

} // namespace
} // namespace caltrim::ohmsyn_power
