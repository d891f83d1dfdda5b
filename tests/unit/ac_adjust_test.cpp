// SPDX-License-Identifier: GPL-3.0-or-later
// The AC adjust programs: slot tables, resolution, factor dump, and whole runs
// against a fake calibrator.
#include "ac/ac_adjust.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "adjust_run_fixture.h"
#include "system/regular_file.h"
#include "tests/unit/portable.h"

namespace caltrim::ac {
namespace {

// Builds a "Y" reply from a map of 1-based column to value. The default of 36 puts the slot 1 line
// right after the zero slot's fields; layouts that start the slot lines at column 58 pass it
// explicitly.
std::string dump(const std::map<int, long>& fields, int firstSlotColumn = 36) {
    return acFactorDump(fields, firstSlotColumn);
}

// The table is chosen by firmware and build together, so several rows repeat one frequency on both
// sides of a switch. 60000 Hz is slot 14 at firmware 7.99 but 18 at 8.5, and 206 Hz in trim-ac3 is
// slot 4 at 9.0 but 5 at 9.6.
TEST(FrequencySlot, TablesPerBuildAndFirmware) {
    struct Case {
        const AcBuild* build;
        double firmware;
        double f;
        // No value means the frequency is not a calibration frequency for that table; a run then
        // aborts the calibration.
        std::optional<int> slot;
    };
    // The banded table has no lower limit, so 0 and -5 Hz both land in slot 1, but it does end:
    // 60000 Hz is still slot 18 and 60001 Hz has no slot. The exact tables reject a near miss such
    // as 207 Hz where 206 Hz is listed.
    const Case cases[] = {
        // 1 kHz is slot 7 in every table.
        {&kTrimAc, 5, 1000, 7},
        {&kTrimAc, 10, 1000, 7},
        {&kTrimAc, 1, 1000, 7},
        // Table A (above 2, below 8): exact frequencies only.
        {&kTrimAc, 5, 597, std::nullopt},
        {&kTrimAc, 5, 207, 4},
        {&kTrimAc, 7.99, 60000, 14},
        // Table C: bands with inclusive upper limits; 597 not 707.
        {&kTrimAc, 1, 597, 6},
        {&kTrimAc, 1, 598, 7},
        {&kTrimAc, 2, 0, 1},
        {&kTrimAc, 0, -5, 1},
        {&kTrimAc, 8.5, 60000, 18},
        {&kTrimAc, 8.5, 60001, std::nullopt},
        // Table B from 9 in the older builds, from 9.6 in trim-ac3.
        {&kTrimAc, 9.0, 206, 5},
        {&kTrimAcx, 9.0, 40, 2},
        {&kTrimAc, 9.0, 23, std::nullopt},
        {&kTrimAc, 9.0, 750000, std::nullopt},
        {&kTrimAc3, 9.0, 206, 4},
        {&kTrimAc3, 9.5, 597, 6},
        {&kTrimAc3, 9.6, 206, 5},
        {&kTrimAc3, 10, 23, 2},
        {&kTrimAc3, 10, 750000, 24},
        {&kTrimAc3, 10, 700000, 24},
        {&kTrimAc3, 10, 1000000, 25},
        {&kTrimAc3, 10, 207, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frequencySlot(c.f, c.firmware, *c.build), c.slot)
            << c.build->name << " firmware " << c.firmware << " at " << c.f << " Hz";
    }
}

// The limits are strict: 99.9 V stays in the 20 V row while 100 V already takes the 200 V row. The
// sign of the range does not matter, as -1 V gives the same result as 1 V.
TEST(RangeResolution, RowsByUnitAndStrictLimits) {
    struct Case {
        // The range in volts or amperes, already scaled; the unit text selects the rows without
        // rescaling it. That is why 100 uA is passed as 100e-6 together with "uA".
        double G;
        const char* unit;
        double expected;
    };
    const Case cases[] = {
        {0.1, "V", 0.2 / 2e8},        {1.0, "V", 2 / 2e8},
        {-1.0, "V", 2 / 2e8},         {99.9, "V", 20 / 2e8},
        {100, "V", 200 / 2e8},        {500, "V", 2e3 / 2e8},
        {100e-6, "uA", 0.0002 / 1e8}, {0.001, "mA", 0.002 / 2e8},
        {0.1, "mA", 0.2 / 2e8},       {1, "A", 2 / 1e8},
        {10, "A", 20 / 1e8},          {20, "A", 20 / 1e8},
    };
    for (const Case& c : cases) {
        // Starts at 0, which no row expects, so a call that writes nothing fails the comparison.
        double resolution = 0;
        rangeResolution(c.G, c.unit, resolution);
        EXPECT_DOUBLE_EQ(resolution, c.expected) << c.G << " " << c.unit;
    }
    // The result comes back through a reference that is written only when the unit has rows. For
    // "Hz" or an empty unit the caller's value survives, so callers must give it a defined value
    // first.
    double untouched = 7;
    rangeResolution(1, "Hz", untouched);
    rangeResolution(1, "", untouched);
    EXPECT_EQ(untouched, 7);
}

// The line of slot k starts at c0 + 22 * (k - 1), and its second field, 11 columns on, holds slot
// k + 20. With c0 = 36, slot 1 is at 36, slot 21 at 47 and slot 2 at 58. The zero slot z is read
// from the fixed columns 1 and 23 instead.
TEST(ReadCalFactorTable, ColumnsFollowFirmwareAndBuild) {
    // trim-ac at 8.10: z = 5, c0 = 36; slot 1 from column 36, slot 21 from 47.
    CalFactorTable t;
    readCalFactorTable(t, dump({{1, 111}, {23, -12}, {36, 201}, {47, 221}, {58, 202}}), 8.1,
                       kTrimAc.dump);
    EXPECT_EQ(t.fullScale(5), 111);
    EXPECT_EQ(t.zero(5), -12);
    EXPECT_EQ(t.fullScale(1), 201);
    EXPECT_EQ(t.fullScale(21), 221);
    EXPECT_EQ(t.fullScale(2), 202);
    // Slot 1 has a gain but no zero factor in this reply, so its zero reads as 0.
    EXPECT_EQ(t.zero(1), 0);

    // trim-acx at 8.10: z = 5 but the slot lines start at column 58.
    CalFactorTable x;
    // The 201 at column 36 is a decoy: a reader that used c0 = 36 for this build would return it
    // for slot 1 instead of 301.
    readCalFactorTable(x, dump({{1, 111}, {23, -12}, {36, 201}, {58, 301}, {69, 321}}, 58), 8.1,
                       kTrimAcx.dump);
    EXPECT_EQ(x.fullScale(5), 111);
    EXPECT_EQ(x.fullScale(1), 301);
    EXPECT_EQ(x.fullScale(21), 321);

    // trim-ac3 at 9.0: z = 4, c0 = 36, slots 21..25 from the second fields of
    // lines 1..5, the zero slot's line included; slot z keeps columns 1..9.
    CalFactorTable a;
    std::map<int, long> fields{{1, 444}, {23, 7}};
    // For k = 4 this writes 104 at column 102, the zero slot's own line. The reader must skip that
    // value, since slot 4 belongs to columns 1 to 9, yet still take 204 from the second field at
    // column 113 for slot 24.
    for (int k = 1; k <= 5; ++k) {
        fields[36 + 22 * (k - 1)] = 100 + k;
        fields[47 + 22 * (k - 1)] = 200 + k;
    }
    readCalFactorTable(a, dump(fields), 9.0, kTrimAc3.dump);
    // 444 comes from column 1; 104 here would mean that the slot lines had overwritten the zero
    // slot.
    EXPECT_EQ(a.fullScale(4), 444);
    EXPECT_EQ(a.zero(4), 7);
    EXPECT_EQ(a.fullScale(3), 103);
    EXPECT_EQ(a.fullScale(5), 105);
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(a.fullScale(20 + k), 200 + k) << k;

    // A short reply leaves the slots beyond its end at 0.
    CalFactorTable s;
    // A stale value that reading must clear. Slot 7 would start at column 36 + 22 * 6 = 168, past
    // the end of the 100-character reply, so it has to become 0 rather than keep 99.
    s.fullScale(7) = 99;
    // Offset 35 in the string is column 36, the start of slot 1.
    readCalFactorTable(s, std::string(100, ' ').replace(35, 9, "123456789"), 10, kTrimAc.dump);
    EXPECT_EQ(s.fullScale(1), 123456789);
    EXPECT_EQ(s.fullScale(7), 0);
}

// A whole run of an AC program against a fake calibrator.
class AcRunTest : public AdjustRunFixture {
protected:
    // Writes the record that the run will read. rerunCountOut is preset separately from rerunCount
    // so that a test can tell a count written by the run from one that was left alone.
    void writeRecord(const std::string& function, const std::string& frequency,
                     const std::string& nominal, const std::string& range,
                     const std::string& reading, int rerunCount = 3, const std::string& mode = "",
                     int rerunCountOut = 0) {
        HostRecord r = pointRecord(function, nominal, range, reading, rerunCount, mode);
        r.frequency = frequency;
        // The record holds this count in 16 bits, so values must stay within -32768 to 32767.
        r.rerunCountOut = static_cast<std::int16_t>(rerunCountOut);
        writeHostRecord(r, recordFile);
    }

    // Runs the build to its end; returns the exit code.
    int run(const AcBuild& build, Regional regional = {}) {
        return runToEnd(
            [&](RunState& state, auto adjustRun) {
                // Set before the AcRun is built on this state, so the decimal separator is in
                // place before any value text is read.
                state.regional = regional;
                // Lives inside the callback because adjustRun is called in the same scope, which
                // keeps the run object alive until that call returns.
                AcRun ac{state, build};
                adjustRun(acRunConfig(ac));
            },
            LinkRules{true, build.crLfEndsReply});
    }

    // Scripts the replies for a whole run. "X" and "%" get the same text, so one call serves
    // builds that ask for the frequency either way. "Z" and "P" are matched by prefix because the
    // factor's digits follow the letter.
    void calibrator(const std::string& firmware, const std::string& frequencyReply,
                    const std::string& yReply) {
        port().answer("T", identityReply(firmware));
        port().answer("X", frequencyReply);
        port().answer("%", frequencyReply);
        port().answer("Y", yReply);
        port().answerPrefix("Z", "*0\r\n");
        port().answerPrefix("P", "*0\r\n");
    }
};

// Follows the zero-point route from the record to the verdict: the factors come from columns 1 and
// 23, the zero factor is sent before the balanced gain, and the host is asked for a re-run instead
// of a restart. Each query appears twice in the command list, while Z and P are sent once.
TEST_F(AcRunTest, ZeroPointAt207HzSendsZeroAndBalanceAndAsksForReRun) {
    // Firmware 7.50: table A, zero slot 4, slot lines from column 58.
    writeRecord("ACV", "207Hz", "0.0000mV", "1.00000V", "0.012mV");
    // 268000000 at column 58 is slot 1. It differs from the zero slot's gain so that a wrong
    // column would show in the P command.
    calibrator("7.50", "FREQUENCY\r\n   207\r\n*0\r\n",
               dump({{1, 268400000}, {23, -40}, {58, 268000000}}, 58));
    EXPECT_EQ(run(kTrimAc), 0);

    // d = 12e-6 V, resolution 1e-8 V: Z = 1.25 * 1200 - 40 = 1460.
    // B = 1 / (1 - 12e-6) * 268400000 = 268403220.84...
    EXPECT_EQ(port().commands(),
              (std::vector<std::string>{"T", "T", "X", "X", "Y", "Y", "Z1460", "P268403220"}));
    EXPECT_EQ(window.windowCaption, "K615/K819 AC Calibration : V7.0 [COM3]");
    EXPECT_EQ(port().portNumber(), 3);
    EXPECT_EQ(window.log, "Firmware = 7.50\r"
                          "Reading = 0.012mV : 12% Spec.\r\r"
                          "Getting Frequency...OK\rOK\r"
                          "Frequency = 207Hz\r"
                          "Getting Cal Factors...OK\rOK\r"
                          "Calculating 207Hz ZERO Cal Factor...OK\r1460\r"
                          "FS Balance...OK\r268403220\r"
                          "R E - R U N N I N G  T E S T  2. . .");
    EXPECT_TRUE(window.boxes.empty());
    const HostRecord r = readBack();
    // A re-run leaves the restart flag at 0 and lowers the count from 3 to 2; a restart sets the
    // flag to -1.
    EXPECT_EQ(r.restartFlag, 0);
    EXPECT_EQ(r.rerunCountOut, 2);
    // The result text is blanked to its full width of 20 characters.
    EXPECT_EQ(r.resultText.bytes(), std::string(20, ' '));
    EXPECT_EQ(r.frequency.bytes(), "207Hz" + std::string(15, ' ')) << "the host's text stays";
}

// Full-scale route: the reading's percentage error against the nominal scales the old gain, and
// one P command carries the result. No Z is involved.
TEST_F(AcRunTest, FullScalePointSendsNewGainAndRestarts) {
    // Firmware 10.2 in trim-ac3: "%" status, table B (1 kHz = slot 7), c0 36.
    writeRecord("ACV", "1kHz", "1.00000V", "1.00000V", "1.00010V");
    // Slot 7 is at column 36 + 22 * 6 = 168. The different gain at column 1 belongs to the zero
    // slot and must not enter the calculation.
    calibrator("10.2", "STATUS OPR FRQ 1000\r\n*0\r\n",
               dump({{1, 268500000}, {36 + 22 * 6, 268435456}}));
    EXPECT_EQ(run(kTrimAc3), 0);
    // E = 0.0001/1.0001*100 as a float; F = Fa - Fa*E/100.
    const float E = static_cast<float>((1.0001 - 1.0) / 1.0001 * 100);
    // E is about 0.009999, so F lies about 26840.86 below the old gain, at 268408615.14.
    const double F = 268435456.0 - 268435456.0 * static_cast<double>(E) / 100;
    // The fraction is cut off, not rounded, which gives P268408615. E must pass through float
    // above, since the narrower value can change the last digits.
    const std::string sent = "P" + std::to_string(static_cast<long>(std::floor(F)));
    EXPECT_EQ(port().commands().back(), sent);
    EXPECT_NE(window.log.find("Frequency = 1000Hz\r"), std::string::npos);
    EXPECT_NE(window.log.find("Calculating 1000Hz FS Cal Factor...OK\r\rFS = " + sent.substr(1) +
                              "\rR E S T A R T I N G    T E S T . . ."),
              std::string::npos)
        << window.log;
    const HostRecord r = readBack();
    EXPECT_EQ(r.restartFlag, -1);
    // A restart does not touch the re-run count, so the preset 0 is still there.
    EXPECT_EQ(r.rerunCountOut, 0);
}

// A factor outside the accepted band is shown but not sent. With a reading of 3 V for a nominal 1
// V the new gain is a third of the old one, below the lower limit of 268435456 / 2 = 134217728.
TEST_F(AcRunTest, RefusedFullScaleFactorBeepsShowsLimitsAndSendsNothing) {
    writeRecord("ACV", "1kHz", "1.00000V", "1.00000V", "3V");
    calibrator("10.2", "STATUS FRQ 1000\r\n*0\r\n", dump({{36 + 22 * 6, 268435456}}));
    EXPECT_EQ(run(kTrimAc3), 0);
    EXPECT_EQ(window.beeps, 1);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].title, "Problem Encountered");
    EXPECT_EQ(window.boxes[0].icon, BoxIcon::Information);
    // E = 66.666664 as a float: F = 89478492.16 (the double's 15 digits).
    EXPECT_NE(
        window.boxes[0].text.find("FS Cal Factor...>50% LOW!\r\rNew Cal Factor = 89478492.16\r\r"),
        std::string::npos)
        << window.boxes[0].text;
    EXPECT_NE(window.boxes[0].text.find("\r\rLower Limit = 134217728\r\r"), std::string::npos);
    for (const auto& c : port().commands())
        EXPECT_NE(c[0], 'P');

    // The older builds use the 10 % band and say only LOW / HIGH.
    reset();
    // E = (0.9 - 1) / 0.9 * 100 = -11.1 %, so the gain would rise to about 298261618, above the 10
    // % band's upper end of about 295279002.
    writeRecord("ACV", "1kHz", "1.00000V", "1.00000V", "0.90V");
    calibrator("10.2", "X\r\n  1000\r\n*0\r\n", dump({{36 + 22 * 6, 268435456}}));
    EXPECT_EQ(run(kTrimAc), 0);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_NE(window.boxes[0].text.find("FS Cal Factor...>10% HIGH!\r\r"), std::string::npos);
    EXPECT_EQ(window.boxes[0].text.find("Limit"), std::string::npos);
}

// The fivefold value needs all three conditions: build trim-ac, firmware 11 or later, and function
// ACI. Each of the other rows changes one of them and gets the plain value.
TEST_F(AcRunTest, AciZeroCommandCarriesFiveTimesFromFirmware11InTrimAcOnly) {
    struct Case {
        const AcBuild* build;
        const char* firmware;
        const char* function;
        // Z = 1.25 * 8.32 = 10.4. The multiplication comes before the fraction is cut, so 52.0 is
        // sent as Z52; cutting first would give Z50.
        const char* sent;
    };
    // Firmware >= 9: table B, 206 Hz = slot 5 = zero slot; Za = 0.
    // d = 0.0832 uV... chosen so that Z = 10.4 on a 1 V range (resolution 1e-8).
    const Case cases[] = {{&kTrimAc, "11.0", "ACI", "Z52"},
                          {&kTrimAc, "10.9", "ACI", "Z10"},
                          {&kTrimAc, "11.0", "ACV", "Z10"},
                          {&kTrimAcx, "11.0", "ACI", "Z10"}};
    for (const Case& c : cases) {
        reset();
        writeRecord(c.function, "206Hz", "0V", "1.00000V", "0.0000000832V");
        calibrator(c.firmware, "X\r\n   206\r\n*0\r\n", dump({{1, 268435456}}));
        EXPECT_EQ(run(*c.build), 0);
        const auto cmds = port().commands();
        ASSERT_GE(cmds.size(), 2u);
        // The last command is the balanced gain P, so the zero factor is the one before it.
        EXPECT_EQ(cmds[cmds.size() - 2], c.sent) << c.build->name << " " << c.firmware;
        // The log shows 10 in all four cases, including the one where 52 goes to the calibrator.
        EXPECT_NE(window.log.find("ZERO Cal Factor...OK\r10\r"), std::string::npos) << window.log;
    }
}

// Arithmetic failures end in a message box instead of a sent factor, and the run still finishes
// with code 0 and writes its verdict.
TEST_F(AcRunTest, CalculationErrorsAreReportedAndTheVerdictStillWritten) {
    struct Case {
        const char* nominal;
        const char* range;
        const char* reading;
        const char* description;
    };
    // In the third row the balance 1 / (1 - d / G) has d = G = 1 and divides by zero. In the
    // fourth, E is about -1E302, which a double holds but a float, ending near 3.4E38, does not.
    const Case cases[] = {
        {"1V", "1V", "0V", "Division by zero"},  // full scale, R = 0
        {"0V", "1Hz", "1V", "Division by zero"}, // unit neither V nor A
        {"0V", "1V", "1V", "Division by zero"},  // G = d
        {"1V", "1V", "1E-300V", "Overflow"},     // E beyond a float
        {"0V", "1E400V", "0V", "Overflow"},      // a range beyond a double
        {"1V", "1V", "-1E400V", "Overflow"},     // a reading beyond a double
    };
    for (const Case& c : cases) {
        reset();
        writeRecord("ACV", "1kHz", c.nominal, c.range, c.reading);
        // Slot 7 is given a plausible gain, so the failure comes from the arithmetic and not from
        // the plausibility check on the stored factor.
        calibrator("10.2", "X\r\n  1000\r\n*0\r\n", dump({{36 + 22 * 6, 268435456}}));
        EXPECT_EQ(run(kTrimAc), 0);
        ASSERT_EQ(window.boxes.size(), 1u) << c.reading;
        EXPECT_EQ(window.boxes[0].title, "Cal Factor Calculation Error");
        EXPECT_EQ(window.boxes[0].icon, BoxIcon::Exclamation);
        EXPECT_EQ(window.boxes[0].text,
                  std::string("An error occurred while calculating the new calibration factor "
                              ":\r") +
                      c.description);
        // Six commands are T, X and Y, sent twice each.
        EXPECT_EQ(port().commands().size(), 6u) << "nothing sent after T, X and Y";
        EXPECT_EQ(readBack().restartFlag, -1);
    }
}

// Both factors are worked out before either is sent. A gain that does not fit the nine-character
// field therefore holds back the zero factor too, and the calibrator is not left half adjusted.
TEST_F(AcRunTest, BalancingFactorBeyondTheCalibratorsFieldIsRefusedBeforeAnythingIsSent) {
    // d = 0.89 V on a 1 V range: B = Fa / 0.11 = 2440322327.27, ten digits.
    writeRecord("ACV", "207Hz", "0V", "1.00000V", "0.89V");
    calibrator("7.50", "X\r\n   207\r\n*0\r\n", dump({{1, 268435456}}, 58));
    EXPECT_EQ(run(kTrimAc), 0);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].title, "Cal Factor Calculation Error");
    EXPECT_EQ(window.boxes[0].text,
              "An error occurred while calculating the new calibration factor :\rOverflow");
    EXPECT_EQ(port().commands().size(), 6u) << "not even the zero factor";
    EXPECT_EQ(readBack().restartFlag, 0) << "207 Hz still asks for a re-run";
}

// The stored gain of the zero slot is checked before it is used. At firmware 10.2, 206 Hz is slot
// 5, whose gain sits at column 1, so an empty dump and a value such as 999999999 are both refused
// there.
TEST_F(AcRunTest, ZeroPointWithAnImplausibleFullScaleFactorSendsNothing) {
    struct Case {
        const AcBuild* build;
        std::string yReply;
        // Whether the build also shows a message box; trim-acx reports the failure in the log
        // alone.
        bool box;
    };
    // A dump of the calibrator's shape whose factor for the slot no build
    // accepts: 0.5 x unity is still taken, a hair below it is not.
    const Case cases[] = {
        {&kTrimAc, dump({}), true},
        {&kTrimAcx, dump({}), false},
        {&kTrimAc3, dump({{1, 999999999}}), true},
        {&kTrimAc, dump({{1, 134217727}}), true},
    };
    for (const Case& c : cases) {
        reset();
        writeRecord("ACV", "206Hz", "0V", "1.00000V", "0.0123mV", 3);
        // The reply takes the form the build's own query expects, "FRQ" for the status query and a
        // second line for "X", so the run gets past the frequency step.
        calibrator("10.2", c.build->statusQuery ? "FRQ 206\r\n*0\r\n" : "X\r\n   206\r\n*0\r\n",
                   c.yReply);
        EXPECT_EQ(run(*c.build), 0);
        EXPECT_EQ(port().commands().size(), 6u) << c.build->name << ": nothing sent";
        EXPECT_NE(
            window.log.find(
                "Calculating 206Hz ZERO Cal Factor...Failed\rR E - R U N N I N G  T E S T  2"),
            std::string::npos)
            << window.log;
        ASSERT_EQ(window.boxes.size(), c.box ? 1u : 0u) << c.build->name;
        if (c.box) {
            EXPECT_EQ(window.boxes[0].title, "Problem Detected");
            // The box repeats the log as it stood before the re-run line was added.
            EXPECT_EQ(window.boxes[0].text, window.log.substr(0, window.log.find("R E - R U N")));
        }
        EXPECT_EQ(readBack().rerunCountOut, 2);
    }
    // The lowest plausible factor is taken.
    reset();
    // With a reading of 0 V, d is 0 and the balance factor is 1, so the stored gain goes back
    // unchanged. 134217728 is exactly half of 268435456, the inclusive lower limit.
    writeRecord("ACV", "206Hz", "0V", "1.00000V", "0V");
    calibrator("10.2", "X\r\n   206\r\n*0\r\n", dump({{1, 134217728}}));
    EXPECT_EQ(run(kTrimAc), 0);
    EXPECT_EQ(port().commands().back(), "P134217728");
}

TEST_F(AcRunTest, Ac3RaisesTypeMismatchOnAValueTextWithoutNumber) {
    // The nominal has a unit but no digits, which trim-ac3 treats as an error and not as 0.
    writeRecord("ACV", "1kHz", "mV", "1V", "1V");
    calibrator("10.2", "FRQ 1000\r\n*0\r\n", dump({}));
    EXPECT_EQ(run(kTrimAc3), 0);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_NE(window.boxes[0].text.find("Type mismatch"), std::string::npos);
}

TEST_F(AcRunTest, Ac3UnderADecimalCommaRefusesPointTextsInsteadOfMisreadingThem) {
    // The host writes value texts with a point; read with a comma system's
    // rules they are not numbers, and nothing may be sent.
    writeRecord("ACV", "206Hz", "0.00000V", "1.00000V", "0.0123mV");
    // The stored gain is plausible here, so the unreadable value texts are what stops the run.
    calibrator("10.2", "FRQ 206\r\n*0\r\n", dump({{1, 268500000}}));
    EXPECT_EQ(run(kTrimAc3, Regional{','}), 0);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].title, "Cal Factor Calculation Error");
    EXPECT_NE(window.boxes[0].text.find("Type mismatch"), std::string::npos);
    EXPECT_EQ(port().commands().size(), 6u);

    // The older builds read the leading number and do not depend on it.
    reset();
    writeRecord("ACV", "206Hz", "0.00000V", "1.00000V", "0.0123mV");
    calibrator("10.2", "X\r\n   206\r\n*0\r\n", dump({{1, 268500000}}));
    EXPECT_EQ(run(kTrimAc, Regional{','}), 0);
    EXPECT_TRUE(window.boxes.empty());
    // The six queries plus one Z and one P: the older build completes the adjustment under the
    // same comma setting.
    EXPECT_EQ(port().commands().size(), 8u);
}

// 597 Hz is missing from the exact table used at firmware 5.00. The slot is looked up after the
// factor dump has been fetched, so six commands go out before the run gives up.
TEST_F(AcRunTest, NotACalibrationFrequency) {
    writeRecord("ACV", "597Hz", "0V", "1V", "0V");
    calibrator("5.00", "X\r\n   597\r\n*0\r\n", dump({}, 58));
    EXPECT_EQ(run(kTrimAc), 0);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].title, "Problem Encountered");
    EXPECT_NE(window.log.find("Calculating \r597Hz is NOT a cal frequency : cal aborted\r"),
              std::string::npos);
    EXPECT_EQ(port().commands().size(), 6u);
}

TEST_F(AcRunTest, NoFrequencyReplyReplacesTheLogAndWaitsOneSecond) {
    for (const AcBuild* build : {&kTrimAc, &kTrimAcx}) {
        reset();
        // The count of 5 is high enough to show the decrease to 4 even though no frequency was
        // read from the calibrator.
        writeRecord("ACV", "207Hz", "0V", "1V", "0V", 5);
        calibrator("7.50", "", dump({})); // "X" stays silent
        const double start = clock.now();
        EXPECT_EQ(run(*build), 0);
        // Two silent "X" exchanges of five 2-second attempts, then the 1 s wait.
        EXPECT_GT(clock.now() - start, 21.0);
        EXPECT_EQ(window.boxes.size(), build == &kTrimAc ? 1u : 0u) << build->name;
        // The host's frequency text still decides: 207 Hz asks for a re-run.
        const HostRecord r = readBack();
        EXPECT_EQ(r.restartFlag, 0);
        EXPECT_EQ(r.rerunCountOut, 4);
        // rfind with position 0 matches only at the start, so this checks that the message
        // replaced the earlier log lines instead of following them.
        EXPECT_EQ(window.log.rfind("\rUnable to determine frequency!\r\rR E - R U N", 0), 0u)
            << window.log;
    }
}

TEST_F(AcRunTest, FrequencyReplyWithoutItsShapeIsNoFrequency) {
    struct Case {
        const AcBuild* build;
        const char* reply;
    };
    // "X" without its line feed, "%" without its terminator: the attempts'
    // texts are joined, and the frequency is not read from them.
    const Case cases[] = {{&kTrimAc, "1000*0"}, {&kTrimAc3, "FRQ 1000"}};
    for (const Case& c : cases) {
        reset();
        writeRecord("ACV", "1kHz", "1V", "1V", "1V");
        calibrator("10.2", c.reply, dump({}));
        EXPECT_EQ(run(*c.build), 0);
        ASSERT_EQ(window.boxes.size(), 1u) << c.build->name;
        EXPECT_EQ(window.boxes[0].title, "Problem Detected");
        EXPECT_EQ(window.log.rfind("\rUnable to determine frequency!\r\r", 0), 0u) << window.log;
        // Two "T" commands, then two frequency exchanges of five attempts each: 2 + 10 = 12.
        EXPECT_EQ(port().commands().size(), 12u) << "no factor dump asked for";
        EXPECT_EQ(readBack().restartFlag, -1);
    }
}

TEST_F(AcRunTest, MissingPortIsReportedAndTheVerdictStillWritten) {
    writeRecord("ACV", "1kHz", "1V", "1V", "1V");
    // The failure is in opening the port, so no query gets through and the log has no firmware
    // line.
    port().failOn(FakeSerialPort::Op::Open, "Port /dev/ttyS2 not found");
    EXPECT_EQ(run(kTrimAc), 0);
    // The firmware query's error is passed over; the frequency step reports.
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "Error=Port /dev/ttyS2 not found\r\r");
    EXPECT_EQ(window.log,
              "Reading = 1V : 12% Spec.\r\rGetting Frequency..." + std::string(kRestartingText));
    // The host's own frequency text, 1 kHz, decides the verdict, so a restart is recorded without
    // any contact with the calibrator.
    EXPECT_EQ(readBack().restartFlag, -1);
}

// The calibrator is adjusted, but the verdict cannot reach the host: the
// operator is told, and the exit code says so. By the factor dump the record
// has been read, and a folder (or, where there are any, a FIFO) takes its
// place.
TEST_F(AcRunTest, RecordThatCannotBeWrittenBackIsReportedAndEndsWithCodeOne) {
    std::vector<std::function<void()>> replacements = {
        [this] { std::filesystem::create_directory(recordFile.path); }};
    if (test::kPosix)
        replacements.push_back([this] { ASSERT_TRUE(test::makeFifo(recordFile.path)); });
    for (const auto& replace : replacements) {
        reset();
        writeRecord("ACV", "1kHz", "1V", "1V", "1V");
        const std::string frequency = "STATUS OPR FRQ 1000\r\n*0\r\n";
        // The replies are scripted one by one instead of through calibrator(), which would also
        // answer "Y" and keep the responder below from being reached.
        port().answer("T", "10.2 K615 MULTIFUNCTION CALIBRATOR  SERIAL 000123  REV A\r\n*0\r\n");
        port().answer("X", frequency);
        port().answer("%", frequency);
        // Takes the unscripted "Y". Since "Y" is sent twice, the record's path is cleared first:
        // the second call finds the folder or FIFO that the first one put there.
        port().responder = [&](const std::string&) {
            std::filesystem::remove(recordFile.path);
            replace();
            return FakeSerialPort::Pieces{{dump({})}};
        };
        EXPECT_EQ(run(kTrimAc3), 1);
        ASSERT_FALSE(window.boxes.empty());
        // The write failure comes at the end of the run, so its box is the last one; earlier steps
        // may have shown others.
        const FakeWindow::Box& box = window.boxes.back();
        EXPECT_EQ(box.icon, BoxIcon::Critical);
        EXPECT_EQ(box.title, window.title);
        EXPECT_EQ(box.text, "The test result could not be written to\r\r" + recordFile.path +
                                "\r\r" + kNotRegularFile +
                                "\r\rThe host program will not see this result.");
        // The restart text is already in the log, because the verdict is displayed even though it
        // cannot be stored.
        EXPECT_NE(window.log.find(kRestartingText), std::string::npos);
        // Frees the path so that the next pass can write an ordinary record there.
        std::filesystem::remove(recordFile.path);
    }
}

TEST_F(AcRunTest, FrequencyFieldAbove32767ArrivesNegative) {
    writeRecord("ACV", "40kHz", "0V", "1V", "0V");
    // The field is a signed 16-bit number: 40000 - 65536 = -25536. The program has to add 65536
    // back to get the real frequency.
    calibrator("5.00", "X\r\n-25536\r\n*0\r\n", dump({}, 58));
    EXPECT_EQ(run(kTrimAc), 0);
    EXPECT_NE(window.log.find("Frequency = 40000Hz\r"), std::string::npos) << window.log;
}

// Mode "B" ends the run before the window is shown or a byte is written to the port, so no
// calibrator replies are scripted.
TEST_F(AcRunTest, AsFoundShowsTheBoxAndLeavesTheRecordAlone) {
    writeRecord("ACV", "207Hz", "0V", "1V", "0V", 3, "B");
    std::ifstream before(recordFile.path, std::ios::binary);
    // The file is compared byte for byte, which would also reveal a record rewritten with changed
    // padding or unused fields.
    const std::string original((std::istreambuf_iterator<char>(before)), {});
    EXPECT_EQ(run(kTrimAc3), 0);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "As Found results mode detected - adjustment aborted");
    EXPECT_EQ(window.boxes[0].title, window.title);
    EXPECT_EQ(window.boxes[0].icon, BoxIcon::None);
    EXPECT_FALSE(window.shown);
    EXPECT_TRUE(port().written.empty());
    std::ifstream after(recordFile.path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), original);
}

TEST_F(AcRunTest, ReRunCountAtItsLowestIsKeptAndNotShown) {
    // -32768 is the lowest 16-bit value and cannot be lowered by one. The 7 in the outgoing count
    // is a marker that shows whether the run wrote to that field.
    writeRecord("ACV", "207Hz", "0V", "1V", "0V", -32768, "", 7);
    calibrator("7.50", "X\r\n   207\r\n*0\r\n", dump({}, 58));
    EXPECT_EQ(run(kTrimAc), 0);
    const HostRecord r = readBack();
    EXPECT_EQ(r.restartFlag, 0);
    EXPECT_EQ(r.rerunCountOut, 7) << "the count the host left stays";
    // The restart flag still asks for a re-run, but without a new count there is no test number to
    // show, so the line is left out.
    EXPECT_EQ(window.log.find("R E - R U N"), std::string::npos);
}

} // namespace
} // namespace caltrim::ac
