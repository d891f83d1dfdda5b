// SPDX-License-Identifier: GPL-3.0-or-later
// The resistance, capacitance, inductance and PRT programs: range tables and
// whole runs of every build against a fake calibrator.
#include "rlc/rlc_adjust.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/range_table.h"
#include "fake_serial_port.h"
#include "fake_window.h"

namespace caltrim::rlc {
namespace {

using Commands = std::vector<std::string>;

// rangeRow takes the first row whose upper bound is greater than N, so a nominal equal to a bound
// moves on to the next row: 4999 still gets 1e7, 5000 gets 1e6. There is no lower limit, which is
// why -1 lands in the first two-wire row together with 0.
TEST(RangeTables, FirstRowWhoseBoundLiesStrictlyAbove) {
    struct Case {
        std::span<const ResistanceRow> table;
        double N;
        double S; // 0: no row
        const char* P;
    };
    const Case cases[] = {
        {twoWireTable(kTrim2t), -1, 1e8, "##0.000"},
        {twoWireTable(kTrim2t), 0, 1e8, "##0.000"},
        {twoWireTable(kTrim2t), 0.05, 1e8, "##0.000"},
        {twoWireTable(kTrim2t), 0.5, 1e7, "##.000"},
        {twoWireTable(kTrim2t), 4999, 1e7, "##.000000"},
        {twoWireTable(kTrim2t), 5000, 1e6, "##.000000"},
        {twoWireTable(kTrim2t), 1e5, 1e5, "##.00000"},
        {twoWireTable(kTrim2t), 1e9, 1e4, "####.00"},
        {twoWireTable(kTrim2t), 5e9, 0, ""},
        {twoWireTable(kTrim2tB), 4.99e9, 1e4, "####.00"},
        {twoWireTable(kTrim2tA), 4.99e8, 1e5, "##.000"},
        {twoWireTable(kTrim2tA), 5e8, 0, ""},
        {fourWireTable(), 0.01, 1e8, "##0.000"},
        {fourWireTable(), 0.1, 1e5, "##0.000"},
        {fourWireTable(), 100, 1e5, "##.00000"},
        {fourWireTable(), 1e6, 1e7, "##.0000000"},
        {fourWireTable(), 5e8, 0, ""},
    };
    for (const Case& c : cases) {
        const ResistanceRow* row = rangeRow(c.table, c.N);
        // S of 0 stands for "no row". The loop must continue here, because the checks below read
        // through the pointer.
        if (c.S == 0) {
            EXPECT_EQ(row, nullptr) << c.N;
            continue;
        }
        // A fatal assertion, since the next two lines dereference row; with EXPECT_NE a missing
        // row would crash the test program instead of failing this case.
        ASSERT_NE(row, nullptr) << c.N;
        EXPECT_EQ(row->S, c.S) << c.N;
        EXPECT_STREQ(row->P, c.P) << c.N;
    }

    // The last bound itself is excluded here as well: 4.99e-4 has a row, 5e-4 has none, and for
    // inductance 19.9 has one and 20 has none.
    EXPECT_EQ(rangeRow(capacitanceTable(), 4.99e-4)->C, 1e5);
    EXPECT_EQ(rangeRow(capacitanceTable(), 5e-4), nullptr);
    EXPECT_EQ(rangeRow(inductanceTable(), 19.9)->U, 1);
    EXPECT_EQ(rangeRow(inductanceTable(), 20), nullptr);
    // A negative nominal is looked up like the others. At the top, 1e300 still finds a row, so
    // "Nominal out of range" is not to be expected for large PRT nominals.
    EXPECT_EQ(rangeRow(prtTable(), -10)->S, 1e7);
    EXPECT_EQ(rangeRow(prtTable(), 1e300)->S, 1e5) << "every PRT nominal has a row";
}

// An x3 band runs from 2 to 4 times a power of ten with both ends included, from 20 to 4e6 in the
// points tried here. The transfer band lies between 50000 and 150000 with both ends left out.
TEST(RangeTables, X3BandsAreClosedAndTheTransferBandOpen) {
    for (double N : {20.0, 30.0, 40.0, 200.0, 400.0, 2e3, 4e4, 2e5, 2e6, 4e6})
        EXPECT_TRUE(isX3Point(N)) << N;
    // 2.0, 2e7 and 3e7 have the right leading digits but lie outside the decades covered. 19.99,
    // 41 and 4e6 + 1 sit just past a closed end.
    for (double N : {2.0, 19.99, 41.0, 100.0, 4e6 + 1, 2e7, 3e7})
        EXPECT_FALSE(isX3Point(N)) << N;
    EXPECT_FALSE(isTransferPoint(50000));
    EXPECT_TRUE(isTransferPoint(50000.01));
    EXPECT_TRUE(isTransferPoint(100000));
    EXPECT_FALSE(isTransferPoint(150000));
}

// A whole run of one build against a fake calibrator that accepts every
// factor.
class RlcRunTest : public ::testing::Test {
protected:
    // The test's name is part of the folder name, so the tests of this fixture don't share an
    // ExtCtrl.dat. A folder left from an interrupted run does no harm: create_directories accepts
    // an existing one, and writeRecord writes the record anew.
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("caltrim-rlc-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        recordFile.path = (dir / "ExtCtrl.dat").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The counters and the flag start at values a run is expected to change (7 and 1) or to keep
    // (3), so a run that doesn't write them shows up. "host text" likewise tells a result text the
    // program left alone from one it set or emptied.
    void writeRecord(const std::string& nominal, const std::string& reading,
                     const std::string& mode = "") {
        HostRecord r;
        r.functionCode = "OHMS";
        r.nominal = nominal;
        r.reading = reading;
        r.percentOfSpec = 5;
        r.mode = mode;
        r.resultText = "host text";
        r.rerunCountIn = 3;
        r.rerunCountOut = 7;
        r.restartFlag = 1;
        r.serialPort = "COM3";
        // Written at recordFile's own length, with the port name included, even when the build
        // under test writes back fewer bytes.
        writeHostRecord(r, recordFile);
    }

    // A calibrator that accepts every factor, and a fresh window.
    void freshCalibrator(const RlcBuild& build) {
        // A new port for each run: its command list starts empty, and replies or failures set for
        // an earlier run are gone.
        portHolder = std::make_unique<FakeSerialPort>(clock);
        // "*0" CR LF ends an exchange. Without it the link repeats the command up to five times,
        // as RepliesAreNotLookedAtAndAPortErrorEndsTheStep shows for "N".
        port().answerPrefix("P", "*0\r\n");
        port().answerPrefix("N", "*0\r\n");
        port().answerPrefix("Z", "*0\r\n");
        window = FakeWindow{};
        // The window starts with the build's stored caption, so a test can see whether the run
        // puts another one in its place.
        window.windowCaption = build.window->storedCaption;
    }

    // The whole run of one point; the exit code.
    int run(const RlcBuild& build, const std::string& nominal, const std::string& reading,
            Regional regional = {}) {
        freshCalibrator(build);
        writeRecord(nominal, reading);
        return runAsIs(build, regional);
    }

    // Runs with the record, port and window just as the test left them. Use it instead of run()
    // when the record was edited by hand or the port must fail, because run() would replace both.
    int runAsIs(const RlcBuild& build, Regional regional = {}) {
        CalibratorLink link(port(), clock, &window, LinkRules{false, false});
        RunState state(window, link, clock);
        state.regional = regional;
        RlcRun rlc{state, build, {}};
        AdjustRunConfig config = rlcRunConfig(rlc);
        // Only the path is redirected to the temporary folder. The record length stays as
        // rlcRunConfig chose it for the build, and the test on record lengths depends on that.
        config.recordFile.path = recordFile.path;
        try {
            AdjustRun(state, config);
        } catch (const ProgramExit& end) {
            // A run ends by throwing ProgramExit. If AdjustRun simply returned, the result would
            // be -1, so a test that expects 0 also proves that the program ended by itself.
            return end.code;
        }
        return -1;
    }

    HostRecord readBack() {
        HostRecord r;
        readHostRecord(r, recordFile);
        return r;
    }

    // The working copy comes without the padding of the file's field: "1.000012k" here is 20 bytes
    // with trailing blanks in the record.
    std::string resultText() { return readBack().working.resultText; }

    // The adjustment's part of the status text: after the reading line, up
    // to "Calibration Finished".
    std::string adjustment() const {
        // "Spec." and two CRs make 7 characters, hence the + 7 below. The text returned starts
        // right after them and stops before "Calibration Finished".
        const auto start = window.log.find("Spec.\r\r");
        const auto end = window.log.find("Calibration Finished\r");
        // If either mark is missing, the whole log comes back behind a "?". It then matches no
        // expected text, and the failure message shows what was logged.
        if (start == std::string::npos || end == std::string::npos) return "?" + window.log;
        return window.log.substr(start + 7, end - start - 7);
    }

    std::string fileBytes() const {
        std::ifstream in(recordFile.path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path dir;
    RecordFile recordFile;
    // Must stay above portHolder: members are initialised in order of declaration, and the port's
    // initialiser uses the clock.
    FakeClock clock;
    std::unique_ptr<FakeSerialPort> portHolder = std::make_unique<FakeSerialPort>(clock);
    FakeSerialPort& port() { return *portHolder; }
    FakeWindow window;
};

TEST_F(RlcRunTest, TwoWirePlainPointWholeRun) {
    // The nominal with its multiplier, 1000 ohms, picks the row with scale 1e7. The number in the
    // reading is scaled without its multiplier: 1.000012, not 1000.012.
    EXPECT_EQ(run(kTrim2t, "1k", "1.000012k"), 0);
    // 1.000012 x 1e7 lies a hair below 10000120: the command takes the
    // integer part, the status line shows 15 digits.
    EXPECT_EQ(port().commands(), Commands{"P10000119"});
    EXPECT_EQ(window.log, "Reading = 1.000012k : 5% Spec.\r\r"
                          "Setting 2-Wire Cal Factor...OK\r"
                          "= 10000120\r"
                          "Calibration Finished\r"
                          "R E S T A R T I N G    T E S T . . .");
    EXPECT_EQ(window.windowCaption, "K615/K819 2W Ohms Adjust V6.3 [COM3]");
    EXPECT_EQ(port().portNumber(), 3);
    EXPECT_TRUE(window.boxes.empty());
    // Of the values writeRecord set, the flag goes from 1 to -1 and the outgoing count from 7 to
    // 0, while the incoming count stays at 3. The result text replaces "host text" and is padded
    // to the full field.
    const HostRecord r = readBack();
    EXPECT_EQ(r.resultText.bytes(), "1.000012k           ");
    EXPECT_EQ(r.restartFlag, -1);
    EXPECT_EQ(r.rerunCountOut, 0);
    EXPECT_EQ(r.rerunCountIn, 3);
}

// Each case goes through a complete run, so the command, the record and the status text are
// checked against each other and not just one of them.
TEST_F(RlcRunTest, TwoWireBuildsAndTheirPoints) {
    struct Case {
        const RlcBuild* build;
        const char* nominal;
        const char* reading;
        Commands sent;
        const char* T;
        const char* lines; // the adjustment's status text
    };
    // The factor is taken from the rounded text in T, not from the reading itself. For nominal 30
    // and reading 30.0012, the row's three decimals give "30.001", and times 1e6 that is 30001000.
    // In the same way 40.0001 at nominal 100 becomes "40.000" and sends 4000000. The 40 % check
    // does use the reading: 40.0001 passes although its text says 40.000. It also compares with
    // signs: -0.3 passes at nominal -1 because it lies above -0.4.
    const Case cases[] = {
        // The transfer point: "N" straight after "P", or after the "= " line.
        {&kTrim2t,
         "100k",
         "100.0005k",
         {"P10000050", "N10000050"},
         "100.00050k",
         "Setting 2-Wire Cal Factor...Transfer to 4-Wire Cal Factor...OK\rOK\r= 10000050\r"},
        {&kTrim2tB,
         "100k",
         "100.0005k",
         {"P10000050", "N10000050"},
         "100.00050k",
         "Setting 2-Wire Cal Factor...Transfer to 4-Wire Cal Factor...OK\rOK\r= 10000050\r"},
        {&kTrim2tA,
         "100k",
         "100.0005k",
         {"P10000050", "N10000050"},
         "100.00050k",
         "Setting 2-Wire Cal Factor...OK\r= 10000050\rTransfer to 4-Wire Cal Factor...OK\r"},
        {&kTrim2t,
         "50k",
         "50.001k",
         {"P5000100"},
         "50.00100k",
         "Setting 2-Wire Cal Factor...OK\r= 5000100\r"},
        {&kTrim2t,
         "150k",
         "150.001k",
         {"P15000100"},
         "150.00100k",
         "Setting 2-Wire Cal Factor...OK\r= 15000100\r"},
        // x3 points: "Z" in the later builds, "P" in trim-2t-a.
        {&kTrim2t,
         "30",
         "30.0012",
         {"Z30001000"},
         "30.001",
         "Setting x3 Ohms Cal Factor...OK\r= 30001000\r"},
        {&kTrim2tB,
         "40",
         "40.0012",
         {"Z40001000"},
         "40.001",
         "Setting x3 Ohms Cal Factor...OK\r= 40001000\r"},
        {&kTrim2t,
         "20",
         "20",
         {"Z20000000"},
         "20.000",
         "Setting x3 Ohms Cal Factor...OK\r= 20000000\r"},
        {&kTrim2tA,
         "30",
         "30.0012",
         {"P30001000"},
         "30.001",
         "Setting 2-Wire Cal Factor...OK\r= 30001000\r"},
        {&kTrim2t,
         "41",
         "41",
         {"P41000000"},
         "41.000",
         "Setting 2-Wire Cal Factor...OK\r= 41000000\r"},
        // The 40 % check: only the low side, and strictly above.
        {&kTrim2t, "100", "40", {}, "", "Setting Cal Failed : >40% From Nominal\r"},
        {&kTrim2t,
         "100",
         "40.0001",
         {"P4000000"},
         "40.000",
         "Setting 2-Wire Cal Factor...OK\r= 4000000\r"},
        {&kTrim2t, "1.9k", "0.76k", {}, "", "Setting Cal Failed : >40% From Nominal\r"},
        {&kTrim2t,
         "100",
         "1000",
         {"P100000000"},
         "1000.000",
         "Setting 2-Wire Cal Factor...OK\r= 100000000\r"},
        // A zero point: any positive reading passes; no digit before ".".
        {&kTrim2t,
         "0",
         "0.0123",
         {"P1200000"},
         "0.012",
         "Setting 2-Wire Cal Factor...OK\r= 1200000\r"},
        {&kTrim2t, "1", "0.9", {"P9000000"}, ".900", "Setting 2-Wire Cal Factor...OK\r= 9000000\r"},
        // A negative factor keeps its sign in the command.
        {&kTrim2t,
         "-1",
         "-0.3",
         {"P-30000000"},
         "-0.300",
         "Setting 2-Wire Cal Factor...OK\r= -30000000\r"},
        // The top row: the later builds only.
        {&kTrim2t,
         "1000M",
         "1000.12M",
         {"P10001200"},
         "1000.12M",
         "Setting 2-Wire Cal Factor...OK\r= 10001200\r"},
        {&kTrim2tA, "1000M", "1000.12M", {}, "", "Setting Cal Failed : Nominal out of range\r"},
        {&kTrim2t, "5G", "5G", {}, "", "Setting Cal Failed : Nominal out of range\r"},
        // A "kR4" unit keeps its 4.
        {&kTrim2t,
         "1kR4",
         "1.000012kR4",
         {"P10000119"},
         "1.000012kR4",
         "Setting 2-Wire Cal Factor...OK\r= 10000120\r"},
    };
    // run() builds a new port, window and record each time round, so the commands and boxes seen
    // belong to this case alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.build->name) + " " + c.nominal + " " + c.reading);
        EXPECT_EQ(run(*c.build, c.nominal, c.reading), 0);
        EXPECT_EQ(port().commands(), c.sent);
        EXPECT_EQ(resultText(), c.T);
        EXPECT_EQ(adjustment(), c.lines);
        EXPECT_TRUE(window.boxes.empty());
        // The flag is -1 for refused points too: a failed check or a missing row still ends in the
        // normal restart.
        EXPECT_EQ(readBack().restartFlag, -1);
    }
}

TEST_F(RlcRunTest, TheBuildsDifferInCaptionPortAndRecordLength) {
    EXPECT_EQ(run(kTrim2tB, "1k", "1.000012k"), 0);
    EXPECT_EQ(window.windowCaption, "K6xx 2W Resistance Adj [COM3]");
    EXPECT_EQ(port().portNumber(), 3);

    // trim-2t-a: port 1 and its own caption whatever the record says; only
    // the first 210 bytes are written back.
    writeRecord("1k", "1.000012k");
    // Bytes 210 to 214 hold the port name. The "!" in the last of them is a mark that would be
    // lost if the program wrote the record at its full length.
    std::string before = fileBytes();
    before.replace(210, 5, "COM3!");
    std::ofstream(recordFile.path, std::ios::binary) << before;
    // Not run(), which would write the record again and wipe out the mark just placed.
    freshCalibrator(kTrim2tA);
    EXPECT_EQ(runAsIs(kTrim2tA), 0);
    EXPECT_EQ(window.windowCaption, "K615 Series Auto Adjustment");
    EXPECT_EQ(port().portNumber(), 1);
    EXPECT_EQ(port().commands(), Commands{"P10000119"});
    const std::string after = fileBytes();
    // Fatal, because substr(210) throws when the file is shorter than that.
    ASSERT_EQ(after.size(), 215u);
    EXPECT_EQ(after.substr(210), "COM3!");
    // The result text is the 20-byte field at offset 164, well inside the 210 bytes that this
    // build writes back.
    EXPECT_EQ(after.substr(164, 20), "1.000012k           ");
}

TEST_F(RlcRunTest, FourWirePoints) {
    struct Case {
        const char* nominal;
        const char* reading;
        const char* sent; // "" when nothing is sent
        const char* T;
        const char* lines;
    };
    // As with two wires, the row's format rounds the reading before it is scaled. 40.0001 at
    // nominal 100 keeps five decimals here, "40.00010", so the command is N4000010 where the
    // two-wire program sends P4000000.
    const Case cases[] = {
        {"100", "100.0012", "N10000120", "100.00120",
         "Setting 4-Wire Cal Factor...OK\r= 10000120\r"},
        {"100m", "100.012m", "N10001200", "100.012m",
         "Setting 4-Wire Cal Factor...OK\r= 10001200\r"},
        {"1M", "1.0000120M", "N10000119", "1.0000120M",
         "Setting 4-Wire Cal Factor...OK\r= 10000120\r"},
        // Below 0.05 ohm a zero point: factor 0 whatever the reading; the
        // check is skipped for a zero nominal only.
        {"0", "0.0003", "N0", "0.000", "Setting 4-Wire Cal Factor...OK\r= 0\r"},
        {"0m", "-5m", "N0", "0.000m", "Setting 4-Wire Cal Factor...OK\r= 0\r"},
        {"10m", "10.5m", "N0", "0.000m", "Setting 4-Wire Cal Factor...OK\r= 0\r"},
        {"10m", "4m", "", "", "Setting Cal Failed : >40% From Nominal\r"},
        {"100", "40", "", "", "Setting Cal Failed : >40% From Nominal\r"},
        {"100", "40.0001", "N4000010", "40.00010", "Setting 4-Wire Cal Factor...OK\r= 4000010\r"},
        {"500M", "500M", "", "", "Setting Cal Failed : Nominal out of range\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.nominal) + " " + c.reading);
        EXPECT_EQ(run(kTrim4t, c.nominal, c.reading), 0);
        // A refused point needs an empty list; Commands{""} would be a list holding one empty
        // command.
        EXPECT_EQ(port().commands(), *c.sent ? Commands{c.sent} : Commands{});
        EXPECT_EQ(resultText(), c.T);
        EXPECT_EQ(adjustment(), c.lines);
        EXPECT_EQ(readBack().restartFlag, -1);
    }
    EXPECT_EQ(window.windowCaption, "K615/K819 4W Ohms Adjust V6.3 [COM3]");
}

TEST_F(RlcRunTest, CapacitanceInductanceAndPrtPoints) {
    struct Case {
        const RlcBuild* build;
        const char* nominal;
        const char* reading;
        const char* sent;
        const char* lines;
    };
    // These programs scale the reading as it stands, with no rounding to a display format first.
    // For a nominal of 100n the limits are 40n and 160n, both refused when hit exactly, so 41n and
    // 159n pass. For PRT the same rule works on magnitudes: -80 is 1.6 times -50 and is refused,
    // while 49.98 passes at -50. A nominal of 0 skips the check.
    const Case cases[] = {
        {&kTrimFarad, "1n", "1.00012n", "P10001200",
         "Setting Capacitance Cal Factor...OK\r= 10001200\r"},
        {&kTrimFarad, "1u", "1.00012u", "P10001199",
         "Setting Capacitance Cal Factor...OK\r= 10001200\r"},
        // Both sides of the nominal are checked, strictly.
        {&kTrimFarad, "100n", "159n", "P15900000",
         "Setting Capacitance Cal Factor...OK\r= 15900000\r"},
        {&kTrimFarad, "100n", "41n", "P4100000",
         "Setting Capacitance Cal Factor...OK\r= 4100000\r"},
        {&kTrimFarad, "100n", "161n", "", "Setting Cal Failed : >40% From Nominal\r"},
        {&kTrimFarad, "100n", "39n", "", "Setting Cal Failed : >40% From Nominal\r"},
        {&kTrimFarad, "100n", "160n", "", "Setting Cal Failed : >40% From Nominal\r"},
        {&kTrimFarad, "0", "0.2n", "P2000000", "Setting Capacitance Cal Factor...OK\r= 2000000\r"},
        {&kTrimFarad, "500u", "500u", "", "Setting Cal Failed : Nominal out of range\r"},
        {&kTrimHenry, "10m", "10.002m", "P10002000",
         "Setting Inductance Cal Factor...OK\r= 10002000\r"},
        {&kTrimHenry, "1", "1.0001", "P1000100", "Setting Inductance Cal Factor...OK\r= 1000100\r"},
        {&kTrimHenry, "20", "20", "", "Setting Cal Failed : Nominal out of range\r"},
        // A unit text ending in R4 has no special meaning here.
        {&kTrimHenry, "1mR4", "1.0001mR4", "P1000100",
         "Setting Inductance Cal Factor...OK\r= 1000100\r"},
        // PRT: magnitudes are checked, the factor keeps its sign.
        {&kTrimThermo, "-50", "-49.98", "P-4998000", "Setting PRT Cal Factor...OK\r= -4998000\r"},
        {&kTrimThermo, "-50", "49.98", "P4998000", "Setting PRT Cal Factor...OK\r= 4998000\r"},
        {&kTrimThermo, "-50", "-80", "", "Setting Cal Failed : >40% From Nominal\r"},
        {&kTrimThermo, "0", "0.012", "P120000", "Setting PRT Cal Factor...OK\r= 120000\r"},
        {&kTrimThermo, "100", "100.012", "P10001200", "Setting PRT Cal Factor...OK\r= 10001200\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.build->name) + " " + c.nominal + " " + c.reading);
        EXPECT_EQ(run(*c.build, c.nominal, c.reading), 0);
        EXPECT_EQ(port().commands(), *c.sent ? Commands{c.sent} : Commands{});
        EXPECT_EQ(adjustment(), c.lines);
        EXPECT_TRUE(window.boxes.empty());
        // The host's text comes back, emptied only by a failed check.
        const bool failed = std::string(c.lines).find(">40%") != std::string::npos;
        EXPECT_EQ(resultText(), failed ? "" : "host text");
        const HostRecord r = readBack();
        // The restart flag is 0 here, where the resistance programs leave -1. The record starts
        // with 1, so the 0 was written by the run.
        EXPECT_EQ(r.restartFlag, 0);
        EXPECT_EQ(r.rerunCountOut, 0);
        EXPECT_TRUE(
            window.log.ends_with("Calibration Finished\rR E S T A R T I N G    T E S T . . ."));
    }
    EXPECT_EQ(window.windowCaption, "K615/K819 PRT Adjust V6.3 [COM3]");
}

TEST_F(RlcRunTest, DecimalCommaSendsTheSameFactorsAndShowsItsOwnSeparator) {
    struct Case {
        const RlcBuild* build;
        const char* nominal;
        const char* reading;
        const char* sent;
        const char* T;
        const char* factorLine;
    };
    // Nominals and readings keep the decimal point, as the host writes them; only the regional
    // setting differs. Commands must stay free of the comma. The last case shows both sides:
    // 1.2345678E-7 times 1e7 is 1.2345678, sent as the integer 1 and displayed as "1,2345678". PRT
    // runs leave the host's result text alone.
    const Case cases[] = {
        {&kTrim2t, "1k", "1.000012k", "P10000119", "1,000012k", "= 10000120\r"},
        {&kTrim2t, "1", "0.9", "P9000000", ",900", "= 9000000\r"},
        {&kTrim2t, "1000M", "1000.12M", "P10001200", "1000,12M", "= 10001200\r"},
        {&kTrim4t, "100", "100.0012", "N10000120", "100,00120", "= 10000120\r"},
        {&kTrim4t, "0", "0.0003", "N0", ",000", "= 0\r"},
        {&kTrimThermo, "0", "0.0000012", "P12", "host text", "= 12\r"},
        {&kTrimThermo, "0", "1.2345678E-7", "P1", "host text", "= 1,2345678\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.build->name) + " " + c.nominal + " " + c.reading);
        EXPECT_EQ(run(*c.build, c.nominal, c.reading, Regional{','}), 0);
        EXPECT_EQ(port().commands(), Commands{c.sent});
        EXPECT_EQ(resultText(), c.T);
        // Only the end is compared, since the lines before the factor differ from program to
        // program and hold no number.
        EXPECT_TRUE(adjustment().ends_with(c.factorLine)) << adjustment();
    }
}

TEST_F(RlcRunTest, ErrorsShowTheCalculationBoxAndTheRunStillEnds) {
    struct Case {
        const RlcBuild* build;
        const char* nominal;
        const char* reading;
        const char* description;
        const char* T; // what was set before the error
        const char* lines;
    };
    // The point of failure decides what remains. 1E400 doesn't fit a double, so nothing after
    // "Setting " is shown and the result text is empty. 1E14 is formatted first, and only then
    // does 1E14 times 1e5 = 1E19 exceed the 64-bit limit of about 9.22E18, so its text stays in
    // the record.
    const Case cases[] = {
        // A factor beyond a whole number of 64 bits.
        {&kTrim2t, "100", "1E400", "Overflow", "", "Setting "},
        {&kTrim2t, "100", "1E14", "Overflow", "100000000000000.000",
         "Setting 2-Wire Cal Factor..."},
        {&kTrimFarad, "0", "1E300", "Overflow", "host text", "Setting "},
        {&kTrimThermo, "0", "1E303", "Overflow", "host text", "Setting "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.build->name) + " " + c.nominal + " " + c.reading);
        EXPECT_EQ(run(*c.build, c.nominal, c.reading), 0);
        // Fatal, because the lines below index the first box.
        ASSERT_EQ(window.boxes.size(), 1u);
        EXPECT_EQ(window.boxes[0].title, "Cal Factor Calculation Error");
        EXPECT_EQ(window.boxes[0].icon, BoxIcon::Exclamation);
        EXPECT_EQ(window.boxes[0].text,
                  std::string("An error occurred while calculating the new calibration factor "
                              ":\r") +
                      c.description);
        EXPECT_TRUE(port().commands().empty());
        // adjustment() finds its end mark only if "Calibration Finished" was logged, so this also
        // checks that the run went on to its normal end after the box.
        EXPECT_EQ(adjustment(), c.lines);
        EXPECT_EQ(resultText(), c.T);
    }
}

TEST_F(RlcRunTest, RepliesAreNotLookedAtAndAPortErrorEndsTheStep) {
    // A refused or unanswered command still reads "OK" and has no log word.
    portHolder = std::make_unique<FakeSerialPort>(clock);
    // The refusal still carries "*0", so "P" is sent once. "N" gets no answer at all and is
    // written five times before the link gives up, yet both steps log "OK".
    port().answerPrefix("P", "ERR: OUT OF RANGE\r\n*0\r\n");
    window = FakeWindow{};
    writeRecord("100k", "100.0005k");
    EXPECT_EQ(runAsIs(kTrim2t), 0);
    EXPECT_EQ(port().commands(), (Commands{"P10000050", "N10000050", "N10000050", "N10000050",
                                           "N10000050", "N10000050"}));
    EXPECT_EQ(adjustment(),
              "Setting 2-Wire Cal Factor...Transfer to 4-Wire Cal Factor...OK\rOK\r= 10000050\r");

    // A missing port: the box names it, the value text set so far is kept.
    portHolder = std::make_unique<FakeSerialPort>(clock);
    // The open fails after the value text was set and the step announced, so the log stops without
    // "OK" and no factor line follows.
    port().failOn(FakeSerialPort::Op::Open, "Port /dev/ttyS2 not found");
    window = FakeWindow{};
    writeRecord("1k", "1.000012k");
    EXPECT_EQ(runAsIs(kTrim2t), 0);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text,
              "An error occurred while calculating the new calibration factor :\r"
              "Port /dev/ttyS2 not found");
    EXPECT_EQ(adjustment(), "Setting 2-Wire Cal Factor...");
    EXPECT_EQ(resultText(), "1.000012k");
    EXPECT_EQ(readBack().restartFlag, -1);
}

// Mode "B" ends the program with code 0 before it shows its window, writes to the port or touches
// the file. One resistance build and one of the others are tried.
TEST_F(RlcRunTest, AsFoundEndsSilentlyAndLeavesTheRecordAlone) {
    for (const RlcBuild* build : {&kTrim2tA, &kTrimFarad}) {
        writeRecord("1k", "1.000012k", "B");
        // The whole file is compared afterwards, byte for byte, so even a rewrite that changed
        // nothing but padding or counters would be noticed.
        const std::string before = fileBytes();
        freshCalibrator(*build);
        EXPECT_EQ(runAsIs(*build), 0);
        EXPECT_TRUE(window.boxes.empty());
        EXPECT_FALSE(window.shown);
        EXPECT_TRUE(port().written.empty());
        EXPECT_EQ(fileBytes(), before);
    }
}

} // namespace
} // namespace caltrim::rlc
