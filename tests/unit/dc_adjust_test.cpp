// SPDX-License-Identifier: GPL-3.0-or-later
// The DC and oscilloscope adjust programs: the resolution table, the choice
// of factor, the band, the refusals and whole runs against a fake calibrator.
#include "dc/dc_adjust.h"

#include <gtest/gtest.h>

#include <cmath>

#include "adjust_run_fixture.h"
#include "core/factor_adjust.h"

namespace caltrim::dc {
namespace {

// Checks the resolution table and the band by direct calls, then runs whole adjustments on a
// record file and a fake calibrator's factor dump. A run is judged by what it leaves behind: the
// commands on the port, the window's log and boxes, and the record read back. Table rows share the
// fixture, so each one calls reset(), writes its record and sets the calibrator's answers before
// it runs.
TEST(DcResolution, OnlyTheTopVoltRowDiffersFromAc) {
    struct Case {
        double G;
        const char* unit;
        double dc, ac;
    };
    // The rows at 499.9 V and 500 V show where the top row starts, and 500 V belongs to it: 5e-6
    // for DC, 1e-5 for AC. The row at -1000 V shows that the sign of G does not matter.
    const Case cases[] = {
        {0.1, "mV", 1e-9, 1e-9}, {1, "V", 1e-8, 1e-8},     {499.9, "V", 1e-6, 1e-6},
        {500, "V", 5e-6, 1e-5},  {-1000, "V", 5e-6, 1e-5}, {100e-6, "uA", 2e-12, 2e-12},
        {0.5, "A", 1e-9, 1e-9},  {10, "A", 2e-7, 2e-7},    {30, "A", 2e-7, 2e-7},
    };
    for (const Case& c : cases) {
        // Starting from 0 makes a call that sets nothing fail, as no row expects 0.
        double dc = 0, ac = 0;
        rangeResolution(c.G, c.unit, dc, kDcHighVoltSpan);
        rangeResolution(c.G, c.unit, ac);
        EXPECT_DOUBLE_EQ(dc, c.dc) << c.G << c.unit;
        EXPECT_DOUBLE_EQ(ac, c.ac) << c.G << c.unit;
    }
}

TEST(DcBand, BothBoundsBelongToTheBand) {
    EXPECT_TRUE(inBand(kTenPercentBand, 241591910.4));
    EXPECT_TRUE(inBand(kTenPercentBand, 295279001.6));
    // nextafter gives the closest double outside the bound, so even the smallest widening of the
    // band would show.
    EXPECT_FALSE(inBand(kTenPercentBand, std::nextafter(kTenPercentBand.low, 0.0)));
    EXPECT_FALSE(inBand(kTenPercentBand, std::nextafter(kTenPercentBand.high, 1e10)));
}

class DcRunTest : public AdjustRunFixture {
protected:
    // Builds a fresh DcRun on the state that runToEnd hands in. The tests expect 0 from refused
    // and failed runs too, so the result alone does not tell whether a factor was sent; sent() and
    // the boxes do.
    int run(const DcBuild& build) {
        return runToEnd([&](RunState& state, auto adjustRun) {
            DcRun dc{state, build};
            adjustRun(dcRunConfig(dc));
        });
    }
    // Everything the program sent after the two "T" and two "Y".
    std::vector<std::string> sent() {
        auto commands = port().commands();
        // The minimum keeps the start from passing the end when a run stopped before its fourth
        // command; the result is then empty.
        return {commands.begin() + std::min<std::ptrdiff_t>(4, std::ssize(commands)),
                commands.end()};
    }
};

// The middle of the ten-percent band: 0.9 and 1.1 times this value are the bounds 241591910.4 and
// 295279001.6. The expected gains below are computed from it and change with it.
constexpr long kUnity = 268435456;

TEST_F(DcRunTest, ChoosesTheFactorByNominalAndSendsItRoundedDown) {
    struct Case {
        const char* function;
        const char* nominal;
        const char* range;
        const char* reading;
        long zero;
        const char* command;
        const char* logged; // the line after "Calculating "
    };
    // A zero point adds the error in counts to the old factor and rounds down: 0.00000123 V / 1e-7
    // V is 12.3, and -40 + 12.3 = -27.7 gives -28. A gain point scales the old factor by 1 -
    // E/100: for 9.999 V, E is -0.001 / 9.999 x 100, about -0.010001, which gives 268462302. Taken
    // as a percentage of the nominal, the result would be 268462299.
    const Case cases[] = {
        // Zero band |G x 0.25| >= |N|, inclusive; 10 V range counts 1e-7 V.
        {"DCV", "0V", "10V", "0.00000123V", -40, "Z-28", "ZERO Cal Factor...OK\r\rZero = -28\r"},
        {"DCV", "-2.5V", "10V", "-2.5V", 7, "Z7", "ZERO Cal Factor...OK\r\rZero = 7\r"},
        {"DCV", "0V", "1V", "-0.000000005V", 0, "Z-1", "ZERO Cal Factor...OK\r\rZero = -1\r"},
        // "DCI" above 10 A sends a fifth, the log shows Z itself.
        {"DCI", "0A", "30A", "0.00000018A", 1234, "Z246", "ZERO Cal Factor...OK\r\rZero = 1234\r"},
        {"DCI", "0A", "10A", "0.00000018A", 1234, "Z1234", "ZERO Cal Factor...OK\r\rZero = 1234\r"},
        {"DCV", "0A", "30A", "0.00000018A", 1234, "Z1234", "ZERO Cal Factor...OK\r\rZero = 1234\r"},
        // Gain points: E as a float percentage of the reading.
        {"DCV", "10V", "10V", "9.999V", 0, "P268462302",
         "POSITIVE Cal Factor...OK\r\rPOS = 268462302\r"},
        {"DCV", "-10V", "10V", "-10.001V", 0, "N268408615",
         "NEGATIVE Cal Factor...OK\r\rNEG = 268408615\r"},
        {"DCV", "2.5001V", "10V", "2.5001V", 0, "P268435456",
         "POSITIVE Cal Factor...OK\r\rPOS = 268435456\r"},
    };
    for (const Case& c : cases) {
        reset();
        writeRecord(c.function, c.nominal, c.range, c.reading);
        // Column 1 holds the positive gain, 12 the negative gain and 23 the zero factor.
        calibrator(factorDump({{1, kUnity}, {12, kUnity}, {23, c.zero}}));
        EXPECT_EQ(run(kTrimDc), 0);
        EXPECT_EQ(sent(), std::vector<std::string>{c.command}) << c.nominal << " " << c.range;
        // The restart line is part of the searched text, so nothing may be logged between the
        // result and the restart.
        EXPECT_NE(window.log.find(std::string("Calculating ") + c.logged + kRestartingText),
                  std::string::npos)
            << window.log;
        EXPECT_TRUE(window.boxes.empty());
    }
}

TEST_F(DcRunTest, WholeStatusTextAndRecordOfAPositivePoint) {
    writeRecord("DCV", "10V", "10V", "9.999V");
    // The negative and zero factors are set far from the positive one, so a gain taken from the
    // wrong column could not give 268462302.
    calibrator(factorDump({{1, kUnity}, {12, 1}, {23, 5}}));
    EXPECT_EQ(run(kTrimDc), 0);
    // "T" and "Y" are each sent twice before the factor; sent() skips these four commands.
    EXPECT_EQ(port().commands(), (std::vector<std::string>{"T", "T", "Y", "Y", "P268462302"}));
    EXPECT_EQ(window.windowCaption, "K615/K819 DC Calibration : V6.4 [COM3]");
    EXPECT_EQ(window.log, "Reading = 9.999V : 12% Spec.\r\r"
                          "Getting Cal Factors...OK\rOK\r"
                          "Calculating POSITIVE Cal Factor...OK\r\r"
                          "POS = 268462302\r"
                          "R E S T A R T I N G    T E S T . . .");
    // The run writes its outcome back for the host: restart flag -1, a rerun count of 0 and a
    // blank result text.
    const HostRecord r = readBack();
    EXPECT_EQ(r.restartFlag, -1);
    EXPECT_EQ(r.rerunCountOut, 0);
    EXPECT_EQ(r.resultText.bytes(), std::string(20, ' '));
}

TEST_F(DcRunTest, GainOutsideTheBandIsRefusedAtEitherEdge) {
    struct Case {
        long positive;
        const char* text; // "" when sent
    };
    // With R = N the new gain is the present one: 241591910 lies below
    // 241591910.4, 295279002 above 295279001.6.
    const Case cases[] = {
        {241591910, ">10% LOW!"}, {241591911, ""}, {295279001, ""}, {295279002, ">10% HIGH!"}};
    for (const Case& c : cases) {
        reset();
        // A reading equal to the nominal leaves the factor as it was, so the dump's value itself
        // is tested against the band.
        writeRecord("DCV", "10V", "10V", "10V");
        calibrator(factorDump({{1, c.positive}}));
        EXPECT_EQ(run(kTrimDc), 0);
        if (*c.text == '\0') {
            EXPECT_EQ(sent(), std::vector<std::string>{"P" + std::to_string(c.positive)});
            EXPECT_EQ(window.beeps, 0);
            continue;
        }
        EXPECT_TRUE(sent().empty()) << c.positive;
        EXPECT_EQ(window.beeps, 1);
        ASSERT_EQ(window.boxes.size(), 1u);
        EXPECT_EQ(window.boxes[0].title, "Problem Detected");
        EXPECT_EQ(window.boxes[0].icon, BoxIcon::Information);
        const std::string expected =
            std::string("Calculating POSITIVE Cal Factor...") + c.text + "\r\r";
        // The box repeats the status text as it stood at the refusal; the log then differs from it
        // by the restart line alone.
        EXPECT_TRUE(window.boxes[0].text.ends_with(expected)) << window.boxes[0].text;
        EXPECT_EQ(window.log, window.boxes[0].text + kRestartingText);
    }
}

TEST_F(DcRunTest, RefusalsAndErrorsSendNothingAndStillRestart) {
    struct Case {
        const char* nominal;
        const char* range;
        const char* reading;
        const char* title;
        const char* logEnd; // the status text before the restart line ends so
    };
    // The log's end shows how far each row got: the first and third stop before a factor is named.
    // In the last row E is (-10 - 10) / -10, or 200 percent, which turns the new gain negative and
    // so puts it below the band.
    const Case cases[] = {
        // Reading 0 at a gain point; at a zero point 0 is a valid reading.
        {"10V", "10V", "0V", "Problem Detected", "Calculating  - Reading Too Low!\r\r"},
        // A unit neither volts nor amperes leaves the resolution at 0.
        {"0R", "10R", "1R", "Cal Factor Calculation Error", "Calculating ZERO Cal Factor..."},
        // A value text beyond a double.
        {"0V", "1E400V", "0V", "Cal Factor Calculation Error", "Calculating "},
        // A reading of the opposite sign: a large error, refused.
        {"10V", "10V", "-10V", "Problem Detected", "POSITIVE Cal Factor...>10% LOW!\r\r"},
    };
    for (const Case& c : cases) {
        reset();
        writeRecord("DCV", c.nominal, c.range, c.reading);
        calibrator(factorDump({{1, kUnity}, {12, kUnity}, {23, 0}}));
        EXPECT_EQ(run(kTrimDc), 0);
        EXPECT_TRUE(sent().empty()) << c.reading;
        ASSERT_EQ(window.boxes.size(), 1u) << c.range;
        EXPECT_EQ(window.boxes[0].title, c.title);
        EXPECT_TRUE(window.log.ends_with(c.logEnd + std::string(kRestartingText))) << window.log;
        EXPECT_EQ(readBack().restartFlag, -1);
    }
    // Repeats the overflow row to check the message and icon. A calculation error shows
    // Exclamation, where a gain outside the band shows Information.
    reset();
    writeRecord("DCV", "0V", "1E400V", "0V");
    calibrator(factorDump({}));
    run(kTrimDc);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text,
              "An error occurred while calculating the new calibration factor :\rOverflow");
    EXPECT_EQ(window.boxes[0].icon, BoxIcon::Exclamation);
}

TEST_F(DcRunTest, EmptyFactorDumpShowsTheBoxAndRestarts) {
    writeRecord("DCV", "10V", "10V", "9.999V");
    calibrator("");
    EXPECT_EQ(run(kTrimDc), 0);
    // Two "T" and two "Y" queries of five attempts each make 12 commands, which leaves no room for
    // a factor command.
    EXPECT_EQ(port().commands().size(), 2u + 10u) << "five attempts of each Y";
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].title, "Problem Detected");
    EXPECT_EQ(window.boxes[0].text, "Reading = 9.999V : 12% Spec.\r\r"
                                    "Getting Cal Factors...NOT ACCEPTED\rNOT ACCEPTED\rFailed\r");
    EXPECT_EQ(readBack().restartFlag, -1);
}

TEST_F(DcRunTest, MissingPortIsPassedOverAsAnEmptyDump) {
    writeRecord("DCV", "10V", "10V", "9.999V");
    // With no port to open, the log holds "Failed" without the "NOT ACCEPTED" lines of a port that
    // stays silent, and the restart flag is still written.
    port().failOn(FakeSerialPort::Op::Open, "Port not found");
    EXPECT_EQ(run(kTrimDc), 0);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].title, "Problem Detected");
    EXPECT_EQ(window.log, "Reading = 9.999V : 12% Spec.\r\rGetting Cal Factors...Failed\r" +
                              std::string(kRestartingText));
    EXPECT_EQ(readBack().restartFlag, -1);
}

TEST_F(DcRunTest, OscilloscopeBuildsReadOneColumnAndRefuseZeroPoints) {
    struct Case {
        const DcBuild* build;
        std::map<int, long> fields;
        const char* nominal;
        const char* sent; // "" when nothing
        const char* logEnd;
    };
    // The level build reads its gain from column 34, the reference build from column 1. The first
    // two rows put 1 in the other build's column: a gain read from there would be refused as too
    // low.
    const Case cases[] = {
        {&kTrimOscLevel, {{34, kUnity}, {1, 1}}, "1V", "P268462302", "POS = 268462302\r"},
        {&kTrimOscRef, {{1, kUnity}, {34, 1}}, "1V", "P268462302", "POS = 268462302\r"},
        // A factor of 0 in column 34.
        {&kTrimOscLevel, {{1, kUnity}}, "1V", "", ">10% LOW!\r\r"},
        // No negative factor is read.
        {&kTrimOscRef, {{1, kUnity}, {12, kUnity}}, "-1V", "", ">10% LOW!\r\r"},
        // The zero factors of these outputs are not read, so not adjusted.
        {&kTrimOscRef,
         {{1, kUnity}, {23, 5}},
         "0V",
         "",
         "Calculating ZERO Cal Factor...\rThe zero factor of this output cannot be adjusted!\r"},
    };
    for (const Case& c : cases) {
        reset();
        // The readings at 1 V and -1 V are 0.01 percent short of the nominal, which gives the same
        // 268462302 as 9.999 V at 10 V. Comparing with std::string compares the text, not the
        // pointers.
        const std::string reading = c.nominal == std::string("1V")    ? "0.9999V"
                                    : c.nominal == std::string("-1V") ? "-0.9999V"
                                                                      : "0.001V";
        writeRecord("DCV", c.nominal, "1V", reading);
        calibrator(factorDump(c.fields));
        EXPECT_EQ(run(*c.build), 0);
        EXPECT_EQ(sent(), *c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{})
            << c.build->name << " " << c.nominal;
        EXPECT_TRUE(window.log.ends_with(c.logEnd + std::string(kRestartingText))) << window.log;
        // Each row either sends a factor or shows one box, never both.
        EXPECT_EQ(window.boxes.size(), *c.sent ? 0u : 1u);
        if (!window.boxes.empty()) {
            EXPECT_EQ(window.boxes[0].title, "Problem Detected");
        }
        EXPECT_EQ(readBack().restartFlag, -1);
    }
    // reset() runs at the start of a row, so the caption of the last row, a reference build, is
    // still there.
    EXPECT_EQ(window.windowCaption,
              "K615/K819 Scope Bandwidth Reference Calibration : V6.3 [COM3]");
}

TEST_F(DcRunTest, AsFoundEndsSilentlyWithoutWindowOrWriteBack) {
    writeRecord("DCV", "10V", "10V", "9.999V", 3, "B");
    // The whole file is compared, so a change to any byte of the record would show, the restart
    // flag included. This run leaves that flag alone, unlike the refused runs above.
    const std::string before = fileBytes(recordFile.path);
    EXPECT_EQ(run(kTrimDc), 0);
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_FALSE(window.shown);
    EXPECT_TRUE(port().written.empty());
    EXPECT_EQ(fileBytes(recordFile.path), before);
}

} // namespace
} // namespace caltrim::dc
