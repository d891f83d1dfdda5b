// SPDX-License-Identifier: GPL-3.0-or-later
// The manual programs: trim-keyin driven through a scripted entry window, and
// factorpeek's readback, both against a fake calibrator.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "fake_entry_window.h"
#include "fake_serial_port.h"
#include "fake_window.h"
#include "manual/keyin.h"
#include "manual/readback.h"

namespace caltrim::manual {
namespace {

// Drives two programs end to end against fakes and judges them by what they leave behind: commands
// on the serial port, message boxes, log text and the host record on disk. A test writes a record,
// runs the program through its fixture's run(), then reads the record back. Both programs end by
// throwing ProgramExit, which run() turns into an exit code. The port, window and record outlive a
// run, so a test that loops over cases renews whatever it counts or compares. The last test checks
// the range tables directly, without a fixture.
constexpr const char* kAck = "*0\r\n";

// A record's text fields come back filled with spaces to 20 characters, so expected values are
// widened the same way: "10.023mH" has 8 characters and gets 12 spaces. The text must not exceed
// 20 characters, because the subtraction is unsigned and would wrap to a huge count, which the
// string constructor refuses by throwing.
std::string padded(const std::string& text) {
    return text + std::string(20 - text.size(), ' ');
}

// A scratch directory holding ExtCtrl.dat for one test.
class RecordDir {
public:
    RecordDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test name together keep the folders of different tests apart, so tests run in
        // parallel do not share a record file.
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("caltrim-manual-") + info->test_suite_name() + "-" + info->name());
        std::filesystem::create_directories(dir_);
        file.path = (dir_ / "ExtCtrl.dat").string();
    }
    ~RecordDir() { std::filesystem::remove_all(dir_); }

    // The preset values differ from what the programs are expected to store: restartFlag 5 must
    // become -1 or 0, and rerunCountOut 7 must become 0. A program that ended without writing
    // would therefore be noticed. rerunCountIn and the two texts show in the same way what has to
    // stay untouched.
    void write(const std::string& nominal, const std::string& serialPort = "COM3") {
        HostRecord r;
        r.functionCode = "LCR";
        r.nominal = nominal;
        r.reading = "host reading";
        r.resultText = "left by the host";
        r.rerunCountIn = 2;
        r.rerunCountOut = 7;
        r.restartFlag = 5;
        r.serialPort = serialPort;
        writeHostRecord(r, file);
    }
    HostRecord read() const {
        HostRecord r;
        readHostRecord(r, file);
        return r;
    }
    // The raw content, for tests that a refusal or a closed window leaves the file exactly as it
    // was. Comparing fields through read() would miss a change outside the fields compared.
    std::string bytes() const {
        std::ifstream in(file.path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    RecordFile file;

private:
    std::filesystem::path dir_;
};

class KeyinTest : public ::testing::Test {
protected:
    // Acknowledges a command beginning with "P" on the first port. The answer belongs to that port
    // object, so it is gone after resetPort() and has to be registered again by a test that
    // expects a command to succeed.
    KeyinTest() { port().answerPrefix("P", kAck); }

    // Runs the program with `script` as the operator; the exit code, or -1
    // when the operator was still waited for at the end of the script.
    int run(std::initializer_list<std::string> script, Regional regional = {}) {
        // Just the script is replaced. Caption, queued answers and boxes already in the window
        // carry over into the run, so a test can prepare them beforehand, and must assign a new
        // window to start without them.
        window.script = script;
        CalibratorLink link(port(), clock, &window, LinkRules{.logWord = false});
        RunState state(window, link, clock);
        state.regional = regional;
        KeyinRun keyin{state, window, record.file};
        try {
            runKeyin(keyin);
        } catch (const ProgramExit& end) {
            return end.code;
        } catch (const OperatorStuck&) {
        }
        // Reached when the script runs out while the program still waits, and also if runKeyin()
        // should return without throwing ProgramExit. Neither can be mistaken for the exit code 0
        // the tests expect.
        return -1;
    }

    RecordDir record;
    // Has to stand before port_: members are initialised in order of declaration, and the
    // initialiser of port_ uses the clock.
    FakeClock clock;
    std::unique_ptr<FakeSerialPort> port_ = std::make_unique<FakeSerialPort>(clock);
    FakeSerialPort& port() { return *port_; }
    // Gives a port with no recorded commands and no prepared answers. References obtained from
    // port() earlier are dangling afterwards.
    void resetPort() { port_ = std::make_unique<FakeSerialPort>(clock); }
    FakeEntryWindow window;
};

TEST_F(KeyinTest, TypedValueIsScaledByTheTableOfTheUnitAndSent) {
    struct Case {
        const char* nominal;
        const char* typed;     // on a '.' system; ',' for '.' on a ',' system
        const char* valueText; // T, written back into resultText and reading
        const char* command;   // the same on both systems
        const char* confirm;   // how the operator confirms
    };
    // The value is first rounded to the pattern of its range and then scaled, so the calibrator
    // gets exactly what the record shows. For 10mH, 10.0234 becomes 10.023, and 10.023 x 1e6 gives
    // P10023000; scaling the typed text would have given 10023400. The scale follows the nominal:
    // 1H uses 1e7 (1.0001 gives 10001000) and 100C uses 1e5 (99.95 gives 9995000). The spaces
    // around 501.5 do not disturb the reading.
    const Case cases[] = {
        {"10mH", "10.0234", "10.023mH", "P10023000", "key Enter"},
        {"100nF", "99.95", "99.95nF", "P9995000", "click OK"},
        {"1H", "1.00012", "1.0001H", "P10001000", "key Enter"},
        // Magnitudes are compared; the sign stays in front.
        {"-100C", "-99.95", "-99.9500C", "P-9995000", "click OK"},
        // A zero nominal skips the range test.
        {"0C", "-5", "-5.000C", "P-50000000", "key Enter"},
        // Just above 40 % of the nominal.
        {"10mH", "4.0001", "4.000mH", "P4000000", "key Enter"},
        {"500C", " 501.5 ", "501.500C", "P50150000", "key Enter"},
    };
    for (const char separator : {'.', ','}) {
        for (const Case& c : cases) {
            std::string typed = c.typed;
            std::string value = c.valueText;
            // Entry and stored text follow the system's separator, while c.command is compared
            // unchanged: the scaled command must not depend on regional settings.
            if (separator == ',') {
                std::replace(typed.begin(), typed.end(), '.', ',');
                std::replace(value.begin(), value.end(), '.', ',');
            }
            const std::string what = std::string(c.nominal) + " " + typed;
            // commands() gathers everything sent since the port was made, and the check below
            // expects exactly one command, so every case needs its own port and acknowledgement.
            resetPort();
            port().answerPrefix("P", kAck);
            window = FakeEntryWindow();
            record.write(c.nominal);

            EXPECT_EQ(run({"type " + typed, c.confirm}, Regional{separator}), 0) << what;
            EXPECT_EQ(port().commands(), std::vector<std::string>{c.command}) << what;
            EXPECT_TRUE(window.boxes.empty()) << what;
            const HostRecord r = record.read();
            EXPECT_EQ(r.resultText.bytes(), padded(value)) << what;
            EXPECT_EQ(r.reading.bytes(), padded(value)) << what;
            EXPECT_EQ(r.restartFlag, -1) << what;
            EXPECT_EQ(r.rerunCountOut, 0) << what;
        }
    }
}

TEST_F(KeyinTest, StartUpShowsPortAndUnitAndTheExchangeShowsTheHourglass) {
    record.write("100nF", "COM12");
    // run() leaves the caption alone, so the program finds this text at start-up and the port in
    // brackets can be seen to be added to it.
    window.windowCaption = kKeyinCaption;
    EXPECT_EQ(run({"type 99.95", "click OK"}), 0);
    // The whole number at the end: COM12 is port 12, and the caption says so.
    EXPECT_EQ(window.windowCaption, "K615/K819 Series Manual Adjust [COM12]");
    EXPECT_EQ(port().portNumber(), 12);
    EXPECT_EQ(window.labelText("UnitLab"), "nF");
    // The order matters as much as the content: the unit is on the label before the operator is
    // first waited for, and the wait cursor appears after the confirmation and is taken back
    // before the program ends.
    EXPECT_EQ(window.events,
              (std::vector<std::string>{"text UnitLab nF", "wait", "operator type 99.95",
                                        "operator click OK", "cursor wait", "cursor default"}));
    EXPECT_TRUE(window.log.empty()) << "no status text";
}

TEST_F(KeyinTest, RefusalsAndErrorsKeepTheWindowOpenAndSendNothing) {
    struct Case {
        const char* nominal;
        const char* typed;
        Regional regional;
        const char* title;
        const char* text; // part of the box text
    };
    // The limit itself is refused: 40 % of 10 is 4, so "4" fails here while 4.0001 passes in the
    // scaling test. "1000000" at 10mH would scale to 1e6 x 1e6 = 1e12, too long for the
    // calibrator's field. 20H fails although it equals the last bound, since a nominal has to lie
    // below the bound of its row.
    const Case cases[] = {
        // Exactly 40 % of the nominal, and below it.
        {"10mH", "4", {}, "Value Out of Range", "< 40% of the nominal"},
        {"10mH", "3", {}, "Value Out of Range", "< 40% of the nominal"},
        {"-100C", "40", {}, "Value Out of Range", "< 40% of the nominal"},
        {"10mH", "ten", {}, "Cal Factor Calculation Error", ":\rType mismatch"},
        {"10mH", "", {}, "Cal Factor Calculation Error", ":\rType mismatch"},
        // A point-written entry on a decimal-comma system is not misread.
        {"10mH", "10.0234", {','}, "Cal Factor Calculation Error", ":\rType mismatch"},
        {"10mH", "1E400", {}, "Cal Factor Calculation Error", ":\rOverflow"},
        // A factor the calibrator cannot store (1E+26): never sent with an
        // exponent or with more digits than its field holds.
        {"10mH", "99999999999999999999", {}, "Value Out of Range", "cannot store"},
        {"10mH", "1000000", {}, "Value Out of Range", "cannot store"},
        // Beyond the ends of the inductance and capacitance tables.
        {"20H", "20", {}, "Nominal Out of Range", "outside the adjustable range"},
        {"50mF", "50", {}, "Nominal Out of Range", "outside the adjustable range"},
    };
    // The port is not renewed between these cases. Nothing may be sent in any of them, so the
    // check that written is empty covers the earlier cases as well.
    for (const Case& c : cases) {
        const std::string what = std::string(c.nominal) + " " + c.typed;
        window = FakeEntryWindow();
        record.write(c.nominal);
        const std::string before = record.bytes();
        // The window stays open: the operator can still close it.
        EXPECT_EQ(run({std::string("type ") + c.typed, "key Enter", "close"}, c.regional), 0)
            << what;
        // Fatal on purpose, because the next lines index boxes[0], which is undefined when no box
        // was shown.
        ASSERT_EQ(window.boxes.size(), 1u) << what;
        EXPECT_EQ(window.boxes[0].title, c.title) << what;
        EXPECT_NE(window.boxes[0].text.find(c.text), std::string::npos) << window.boxes[0].text;
        EXPECT_TRUE(window.closed) << what;
        EXPECT_TRUE(port().written.empty()) << what;
        EXPECT_EQ(record.bytes(), before) << what << ": closing writes nothing";
    }
    EXPECT_EQ(window.boxes[0].icon, BoxIcon::Information);

    // The 40 % box as shown; the next entry is sent.
    window = FakeEntryWindow();
    record.write("10mH");
    // Both entries belong to one run: the refusal leaves the window usable, and the second typing
    // replaces the first text, as 10.02 x 1e6 = P10020000 shows. The fixture's own acknowledgement
    // still applies, since the port was not renewed in this test.
    EXPECT_EQ(run({"type 3", "click OK", "type 10.02", "click OK"}), 0);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "The value entered is < 40% of the nominal and will\r"
                                    "not be sent to the calibrator.\r"
                                    "Please check the entered value and try again.");
    EXPECT_EQ(window.boxes[0].icon, BoxIcon::Information);
    EXPECT_EQ(port().commands(), std::vector<std::string>{"P10020000"});
    EXPECT_EQ(record.read().resultText.bytes(), padded("10.020mH"));
}

TEST_F(KeyinTest, UnrecognisedUnitsAskBeforeSendingTheUnscaledValue) {
    const std::string question = "The units entered are not recognised by this program -\r\r"
                                 "Do you want to send 5,5 to the calibrator anyway?";
    // Yes: the value as typed, point-written; the host's resultText comes back.
    record.write("100V");
    window.answers = {BoxAnswer::Yes};
    EXPECT_EQ(run({"type 5,5", "click OK"}, Regional{','}), 0);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].title, "Unrecognised Units");
    EXPECT_EQ(window.boxes[0].text, question);
    EXPECT_EQ(window.boxes[0].icon, BoxIcon::Question);
    EXPECT_EQ(window.boxes[0].buttons, BoxButtons::YesNo);
    // No table knows the unit, so there is no scale: the value goes out as entered, with just the
    // decimal comma turned into a point.
    EXPECT_EQ(port().commands(), std::vector<std::string>{"P5.5"});
    HostRecord r = record.read();
    EXPECT_EQ(r.resultText.bytes(), padded("left by the host"));
    EXPECT_EQ(r.reading.bytes(), padded("left by the host"));
    EXPECT_EQ((std::pair<int, int>{r.restartFlag, r.rerunCountOut}), (std::pair{-1, 0}));

    // Yes to a value that cannot be written as plain digits the calibrator
    // stores: the out-of-range box, nothing sent, the window stays.
    for (const char* typed : {"99999999999999999999", "0.00001", "1000000000"}) {
        resetPort();
        window = FakeEntryWindow();
        record.write("100V");
        const std::string before = record.bytes();
        window.answers = {BoxAnswer::Yes};
        EXPECT_EQ(run({std::string("type ") + typed, "click OK", "close"}), 0) << typed;
        // The question comes first and the refusal second, so answering Yes does not get a value
        // past the check of what the calibrator can store.
        ASSERT_EQ(window.boxes.size(), 2u) << typed;
        EXPECT_EQ(window.boxes[1].title, "Value Out of Range") << typed;
        EXPECT_TRUE(port().written.empty()) << typed;
        EXPECT_TRUE(window.closed) << typed;
        EXPECT_EQ(record.bytes(), before) << typed;
    }
    // The largest value that fits is sent as typed.
    resetPort();
    port().answerPrefix("P", kAck);
    window = FakeEntryWindow();
    record.write("100V");
    window.answers = {BoxAnswer::Yes};
    EXPECT_EQ(run({"type 999999999.5", "click OK"}), 0);
    EXPECT_EQ(port().commands(), std::vector<std::string>{"P999999999.5"});

    // No: nothing sent, both texts empty. A nominal without unit is not
    // recognised either.
    for (const char* nominal : {"100V", "100"}) {
        resetPort();
        window = FakeEntryWindow();
        record.write(nominal);
        // Declining still finishes the program and writes the record, unlike closing the window,
        // which leaves the file alone. The blank texts replace the host's.
        window.answers = {BoxAnswer::No};
        EXPECT_EQ(run({"type 5", "key Enter"}), 0) << nominal;
        EXPECT_TRUE(port().written.empty()) << nominal;
        r = record.read();
        EXPECT_EQ(r.resultText.bytes(), padded("")) << nominal;
        EXPECT_EQ(r.reading.bytes(), padded("")) << nominal;
        EXPECT_EQ(r.restartFlag, -1) << nominal;
    }
}

TEST_F(KeyinTest, CancelAsksAndYesWritesAnEmptyResult) {
    record.write("10mH");
    const std::string before = record.bytes();
    // No: nothing happens, the window stays; then closed: nothing written.
    window.answers = {BoxAnswer::No};
    EXPECT_EQ(run({"click Cancel", "close"}), 0);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].title, "Abort Calibration of This Value");
    EXPECT_EQ(window.boxes[0].text, "Do you want to abort calibration of this value?");
    EXPECT_EQ(window.boxes[0].icon, BoxIcon::Exclamation);
    EXPECT_EQ(window.boxes[0].buttons, BoxButtons::YesNo);
    EXPECT_EQ(record.bytes(), before);

    window = FakeEntryWindow();
    window.answers = {BoxAnswer::Yes};
    // The typed 10.02 is dropped. After the Yes the result is blank but reading keeps the host's
    // text, whereas declining unrecognised units blanks both.
    EXPECT_EQ(run({"type 10.02", "click Cancel"}), 0);
    EXPECT_TRUE(port().written.empty());
    const HostRecord r = record.read();
    EXPECT_EQ(r.resultText.bytes(), padded(""));
    EXPECT_EQ(r.reading.bytes(), padded("host reading"));
    EXPECT_EQ((std::pair<int, int>{r.restartFlag, r.rerunCountOut}), (std::pair{-1, 0}));
    EXPECT_EQ(r.rerunCountIn, 2);
}

TEST_F(KeyinTest, ARefusedCommandIsShownAndTheValueStillWritten) {
    resetPort();
    // The error line arrives ahead of "*0" in one reply, so the exchange does complete. The
    // program reports the error and then carries on as after a success, with exit code 0 and the
    // value in the record.
    port().answerPrefix("P", "ERR: OUT OF RANGE\r\n*0\r\n");
    record.write("10mH");
    EXPECT_EQ(run({"type 10.0234", "key Enter"}), 0);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].title, "K615 Series Not Adjusted");
    EXPECT_NE(window.boxes[0].text.find("Command 'P10023000' produced the following errors :\r\r"
                                        "ERR: OUT OF RANGE"),
              std::string::npos);
    EXPECT_EQ(record.read().resultText.bytes(), padded("10.023mH"));
}

TEST_F(KeyinTest, AnUnansweredWindowWaitsOn) {
    record.write("10mH");
    // Typing alone confirms nothing. The script ends while the window is still waiting, which
    // run() reports as -1.
    EXPECT_EQ(run({"type 10"}), -1);
    EXPECT_TRUE(port().written.empty());
}

// factorpeek against a fake calibrator.
class ReadbackTest : public ::testing::Test {
protected:
    int run(const std::string& keyword, Regional regional = {}) {
        CalibratorLink link(port(), clock, &window, LinkRules{.logWord = false});
        RunState state(window, link, clock);
        state.regional = regional;
        // The same file is passed for both record files, so what the program stores is found by
        // record.read().
        ReadbackRun peek{state, record.file, record.file};
        try {
            runReadback(peek, keyword);
        } catch (const ProgramExit& end) {
            return end.code;
        }
        return -1;
    }

    // A "Y" reply of four fields of 0 with `text` placed at 1-based `column`.
    static std::string reply(int column, const std::string& text) {
        const std::string zero = "        0";
        std::string out = zero + "  " + zero + "  " + zero + "  " + zero;
        out.replace(static_cast<std::size_t>(column - 1), text.size(), text);
        return out + "\r\n*0\r\n";
    }

    RecordDir record;
    FakeClock clock;
    std::unique_ptr<FakeSerialPort> port_ = std::make_unique<FakeSerialPort>(clock);
    FakeSerialPort& port() { return *port_; }
    void resetPort() { port_ = std::make_unique<FakeSerialPort>(clock); }
    FakeWindow window;
};

TEST_F(ReadbackTest, FactorOfTheKeywordIsReadBackInTheNominalsUnits) {
    struct Case {
        const char* keyword;
        const char* nominal;
        int column;
        const char* factor;
        const char* result; // on a '.' system
    };
    // The keyword picks the field, in either letter case: res2 the first, res4 the second, res3
    // the third. The nominal picks divisor and pattern: 30001000 / 1e6 gives 30.00100, and 9995000
    // / 1e5 gives 99.95 for 100nF.
    const Case cases[] = {
        {"res2", "1k", 1, " 10000120", "1.0000120k"},
        {"res3", "30", 24, "30001000", "30.00100"},
        // The four-wire readback divides by 1e8 at 1 MOhm.
        {"RES4", "1M", 13, "10000120", "0.1000012M"},
        {"res4", "100", 13, "10000050", "100.00050"},
        {"cap", "100nF", 1, "  9995000", "99.95nF"},
        {"Ind", "10mH", 1, " 10023000", "10.023mH"},
        // The doubled sign of "-##0.000" is undone; 0 is not below 0.
        {"prt", "-50C", 1, " -4998000", "-49.980C"},
        {"prt", "0C", 1, "  1234567", "0.123C"},
        {"prt", "100C", 1, " 10002000", "100.020C"},
    };
    for (const char separator : {'.', ','}) {
        for (const Case& c : cases) {
            std::string result = c.result;
            if (separator == ',') {
                std::replace(result.begin(), result.end(), '.', ',');
                // The leading zero goes: only "0." keeps it.
                if (result.starts_with("0,")) result.erase(0, 1);
            }
            const std::string what = std::string(c.keyword) + " " + c.nominal;
            resetPort();
            port().answer("Y", reply(c.column, c.factor));
            window = FakeWindow();
            record.write(c.nominal);

            EXPECT_EQ(run(c.keyword, Regional{separator}), 0) << what;
            // The factor is asked for twice even when the first reply is good, and is taken once
            // the two replies agree.
            EXPECT_EQ(port().commands(), (std::vector<std::string>{"Y", "Y"})) << what;
            const HostRecord r = record.read();
            EXPECT_EQ(r.resultText.bytes(), padded(result)) << what;
            // A readback ends with restartFlag 0, where the key-in program stores -1.
            EXPECT_EQ((std::pair<int, int>{r.restartFlag, r.rerunCountOut}), (std::pair{0, 0}))
                << what;
            EXPECT_EQ(r.reading.bytes(), padded("host reading")) << what;
            EXPECT_EQ(window.log, "Reading from K615 Series...\r\rValue = " + result +
                                      "\r\rPassing value to Quillon...")
                << what;
        }
    }
    EXPECT_TRUE(window.shown);
    EXPECT_EQ(window.windowCaption, "K615/K819 AC Adjust") << "the caption is not changed";
    EXPECT_EQ(port().portNumber(), 3);
    EXPECT_TRUE(window.boxes.empty());
}

TEST_F(ReadbackTest, NothingToReadBackKeepsTheHostsText) {
    struct Case {
        const char* keyword;
        const char* nominal;
        std::string yReply; // "" for a silent calibrator
        const char* hostText;
    };
    // The keyword or nominal fits no table in the first three cases, "ERR" is not a number, and
    // "1.5k" cannot be read where the decimal sign is a comma. The two silent cases differ in the
    // host's text, which decides between "Value = " and "*** NO READBACK ***" in the log.
    const Case cases[] = {
        {"", "1k", reply(1, " 10000120"), "left by the host"},
        {"volts", "1k", reply(1, " 10000120"), "left by the host"},
        {"ind", "20H", reply(1, " 10000120"), "left by the host"},
        {"res2", "1k", reply(1, "ERR"), "left by the host"},
        {"res2", "1k", "", "left by the host"},
        {"res2", "1k", "", ""},
        {"res2", "1.5k", reply(1, " 10000120"), "left by the host"}, // ',' system below
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.keyword) + " " + c.nominal;
        resetPort();
        if (!c.yReply.empty()) port().answer("Y", c.yReply);
        window = FakeWindow();
        // Built here instead of through record.write(), because the host's text has to vary and be
        // empty once.
        HostRecord r;
        r.nominal = c.nominal;
        r.resultText = c.hostText;
        r.serialPort = "COM1";
        writeHostRecord(r, record.file);

        const Regional regional{std::string(c.nominal) == "1.5k" ? ',' : '.'};
        EXPECT_EQ(run(c.keyword, regional), 0) << what;
        r = record.read();
        EXPECT_EQ(r.resultText.bytes(), padded(c.hostText)) << what;
        EXPECT_EQ((std::pair<int, int>{r.restartFlag, r.rerunCountOut}), (std::pair{0, 0}));
        const std::string end = *c.hostText != '\0' ? std::string("Value = ") + c.hostText +
                                                          "\r\rPassing value to Quillon..."
                                                    : "*** NO READBACK ***";
        EXPECT_EQ(window.log, "Reading from K615 Series...\r\r" + end) << what;
        // A silent calibrator: a second reply without "*0" asks a third time.
        EXPECT_EQ(port().commands().size(), c.yReply.empty() ? 15u : 2u) << what;
    }
}

TEST_F(ReadbackTest, ASecondReplyWithoutAcknowledgementAsksAThirdTime) {
    // The third reply comes after a second exchange that was silent or got
    // text without an end: the late reply or the rest of that text could
    // stand in front of it, so it is read when it repeats the first reply,
    // and refused when it does not.
    const struct {
        const char* first;
        const char* second;
        const char* resultText;
    } cases[] = {{" 10000120", "", "1.0000120k"},
                 {" 11111111", "", "left by the host"},
                 {" 10000120", "GARBLED\r\n", "1.0000120k"},
                 {" 11111111", "GARBLED\r\n", "left by the host"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + c.second);
        int writes = 0;
        resetPort();
        FakeSerialPort& p = port();
        p.responder = [&](const std::string&) {
            ++writes;
            // Write 1 gets the first reply. Writes 2 to 6 are the five tries of the second asking,
            // which stay silent or get text without "*0". Write 7 is the third asking and gets
            // 10000120, so a first reply of 10000120 is confirmed and 11111111 is not. That makes
            // the 7 commands expected below.
            if (writes >= 2 && writes <= 6)
                return *c.second ? FakeSerialPort::Pieces{{c.second}} : FakeSerialPort::Pieces{};
            return FakeSerialPort::Pieces{{reply(1, writes == 1 ? c.first : " 10000120")}};
        };
        record.write("1k");
        EXPECT_EQ(run("res2"), 0);
        EXPECT_EQ(p.commands().size(), 7u);
        EXPECT_EQ(record.read().resultText.bytes(), padded(c.resultText));
    }
}

TEST_F(ReadbackTest, AMissingPortKeepsTheHostsTextAndBadPortNumbersAreSkipped) {
    port().failOn(FakeSerialPort::Op::Open, "Port not found");
    record.write("1k", "COMX");
    EXPECT_EQ(run("res2"), 0);
    // "COMX" has no number at its end, and the 0 this yields is not taken over, so the port stays
    // at 1. The failure to open then ends like a missing readback, with exit code 0 and the host's
    // text.
    EXPECT_EQ(port().portNumber(), 1);
    EXPECT_EQ(record.read().resultText.bytes(), padded("left by the host"));
    EXPECT_EQ(window.log, "Reading from K615 Series...\r\r"
                          "Value = left by the host\r\rPassing value to Quillon...");
}

TEST(RangeTables, FirstRowWhoseBoundTheNominalIsBelow) {
    EXPECT_EQ(rangeRow(kKeyinInductance, 0.01)->scale, 1e6);
    EXPECT_EQ(rangeRow(kKeyinInductance, 0.015)->below, 0.02) << "bounds are strict";
    EXPECT_EQ(rangeRow(kKeyinInductance, 20), nullptr);
    // Key-in and readback have separate tables: for the same nominal of 1e-3 the scales differ by
    // a factor of ten. A change to one table must not be copied blindly to the other.
    EXPECT_EQ(rangeRow(kKeyinCapacitance, 1e-3)->scale, 1e8);
    EXPECT_EQ(rangeRow(kPeekCapacitance, 1e-3)->scale, 1e7);
    EXPECT_STREQ(rangeRow(kKeyinTemperature, 1e6)->pattern, "#0.00") << "open-ended";
    EXPECT_STREQ(rangeRow(kPeekTemperature, -1)->pattern, "-##0.000");
    EXPECT_EQ(rangeRow(kPeekTemperature, 1000), nullptr);
    // At 1e9 the two resistance tables part: the general one still has a row, the four-wire one
    // has ended. Callers have to expect nullptr.
    EXPECT_EQ(rangeRow(kPeekResistance, 1e9)->scale, 1e4);
    EXPECT_EQ(rangeRow(kPeekFourWire, 1e9), nullptr);
    EXPECT_EQ(keyinTable("mH"), &kKeyinInductance);
    EXPECT_EQ(keyinTable("pF"), &kKeyinCapacitance);
    // The literal is split because a hex escape takes every hex digit that follows, and "C" is
    // one: written together, the two would be read as a single, too large character code.
    EXPECT_EQ(keyinTable("\xb0"
                         "C"),
              &kKeyinTemperature);
    // Units are matched with their letter case, so "mh" finds no table although "mH" does.
    EXPECT_EQ(keyinTable("mh"), nullptr);
    EXPECT_EQ(keyinTable(""), nullptr);
}

} // namespace
} // namespace caltrim::manual
