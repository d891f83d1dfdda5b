// SPDX-License-Identifier: GPL-3.0-or-later
// gpibmeter: the meter transaction against a fake driver, the reading text,
// the address, the thread-globals registration and a whole run.
#include "dmm/gpib_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_window.h"
#include "raised_by.h"

namespace caltrim::dmm {
namespace {

// kFullTransaction below is built from this string while statics are initialised, which within one
// file runs in order of definition, so this has to stay above that list.
const std::string kBlanks30(30, ' ');

// A driver with a 34401A on the bus: logs every call with the fake clock's
// time; one call (its n-th use) can be made to fail.
class FakeGpib : public Gpib {
public:
    explicit FakeGpib(FakeClock& clock) : clock_(clock) {}

    // calls and times grow by one entry per call, so the same index belongs to the same call.
    // gap() relies on that: a test that clears one and then measures a gap has to clear the other
    // too.
    std::vector<std::string> calls;
    std::vector<double> times;
    std::optional<std::string> bindProblem;
    std::deque<int> registerResults;
    std::string reply = "+1.23456789E+00\n";
    bool timeOut = false;
    std::string failing; // "ibclr", "ibwrt", ...
    int failingUse = 1;  // which use of it fails
    static constexpr int kHandle = 16;

    std::optional<std::string> bind() override {
        calls.push_back("bind");
        times.push_back(clock_.now());
        return bindProblem;
    }
    int RegisterGpibGlobalsForThread(int*, int*, int*, long*) override {
        log("Register");
        if (registerResults.empty()) return 0;
        const int result = registerResults.front();
        registerResults.pop_front();
        return result;
    }
    int UnregisterGpibGlobalsForThread() override {
        log("Unregister");
        return 0;
    }
    int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) override {
        log("ibdev " + std::to_string(board) + " " + std::to_string(pad) + " " +
            std::to_string(sad) + " " + std::to_string(tmo) + " " + std::to_string(eot) + " " +
            std::to_string(eos));
        return fails("ibdev") ? -1 : kHandle;
    }
    int ibclr(int ud) override { return status("ibclr " + std::to_string(ud), "ibclr"); }
    int ibwrt(int ud, const void* buf, std::size_t count) override {
        const std::string data(static_cast<const char*>(buf), count);
        return status("ibwrt " + std::to_string(ud) + " [" + data + "] " + std::to_string(count),
                      "ibwrt");
    }
    // The buffer's content is logged before anything is stored in it. This is how the expected
    // call list can check that the caller hands over 30 blanks. On failure or time-out the buffer
    // is left as it came.
    int ibrd(int ud, void* buf, std::size_t count) override {
        char* bytes = static_cast<char*>(buf);
        const int result = status("ibrd " + std::to_string(ud) + " [" + std::string(bytes, count) +
                                      "] " + std::to_string(count),
                                  "ibrd");
        if (result & kGpibErr) return result;
        if (timeOut) return kGpibErr | kGpibTimo;
        reply.copy(bytes, std::min(reply.size(), count));
        return 0x2100;
    }
    int ibonl(int ud, int v) override {
        return status("ibonl " + std::to_string(ud) + " " + std::to_string(v), "ibonl");
    }

    // Seconds between the first calls that start with `a` and with `b`.
    double gap(const std::string& a, const std::string& b) const { return timeOf(b) - timeOf(a); }

private:
    void log(const std::string& call) {
        calls.push_back(call);
        times.push_back(clock_.now());
    }
    // The name is compared first, so only uses of the failing call are counted. With failing
    // "ibclr" and failingUse 2 the first clear counts to 1 and passes, the second counts to 2 and
    // fails, and a third would pass again. An empty failing matches no name.
    bool fails(const std::string& name) { return name == failing && ++uses_[name] == failingUse; }
    int status(const std::string& call, const std::string& name) {
        log(call);
        return fails(name) ? kGpibErr : 0x0100;
    }
    double timeOf(const std::string& prefix) const {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].rfind(prefix, 0) == 0) return times[i];
        ADD_FAILURE() << "no call " << prefix;
        return 0;
    }

    FakeClock& clock_;
    std::map<std::string, int> uses_;
};

class ReadMeterTest : public ::testing::Test {
protected:
    ReadMeterTest() {
        run.record.working.serialPort = "22";
        run.record.working.functionCode = "DCV";
    }

    // readMeter, or nothing when it ended the program.
    std::optional<std::string> readOnce() {
        try {
            return readMeter(run);
        } catch (const ProgramExit&) {
            return std::nullopt;
        }
    }

    // Members are built in this order and run takes the other three, so it has to come last; gpib
    // likewise needs clock before it.
    FakeClock clock;
    FakeWindow window;
    FakeGpib gpib{clock};
    DmmRun run{window, gpib, clock};
};

// The ibdev arguments are board 0, pad 22 (the record's serialPort text as a number), sad 0, tmo
// 11, eot 1 and eos 0. The failure cases further down cut this list by position, so a call added
// here shifts their counts.
const std::vector<std::string> kFullTransaction = {
    "bind",
    "Register",
    "ibdev 0 22 0 11 1 0",
    "ibclr 16",
    "ibwrt 16 [READ?\n] 6",
    "ibrd 16 [" + kBlanks30 + "] 30",
    "ibclr 16",
    "ibonl 16 0",
};

TEST_F(ReadMeterTest, OneTransactionWithTheMetersSettings) {
    const std::string reading = readMeter(run);
    EXPECT_EQ(gpib.calls, kFullTransaction);
    // The reply as read, with its line feed and the buffer's blanks.
    EXPECT_EQ(reading, "+1.23456789E+00\n" + std::string(14, ' '));
    EXPECT_TRUE(run.meterAnswered);
    EXPECT_EQ(window.events, (std::vector<std::string>{"cursor wait", "cursor default"}));
    // 0.4 s after the read and 0.2 s before the clear.
    EXPECT_GT(gpib.gap("ibrd", "ibonl"), 0.6);
    // Registered once per run.
    gpib.calls.clear();
    // A second read on the same run starts at ibdev: the device is opened anew for the reading,
    // but bind and Register are not repeated.
    readMeter(run);
    EXPECT_EQ(gpib.calls.at(0), "ibdev 0 22 0 11 1 0");
}

// The function code is matched exactly: the lower-case "freq" and the longer "FREQ2" do not get
// the long pause.
TEST_F(ReadMeterTest, OnlyFreqPausesBeforeTheRead) {
    for (const auto& [function, pause] : {std::pair{"FREQ", true}, std::pair{"freq", false},
                                          std::pair{"FREQ2", false}, std::pair{"DCV", false}}) {
        run.record.working.functionCode = function;
        gpib.calls.clear();
        gpib.times.clear();
        readMeter(run);
        const double gap = gpib.gap("ibwrt", "ibrd");
        EXPECT_EQ(gap > 1.0, pause) << function << ": " << gap;
        EXPECT_GT(gap, 0.0) << function;
    }
}

// Halves go to the even neighbour: 22.5 gives 22 but 23.5 gives 24. Text without a number at its
// start gives 0, so "COM1" is address 0 and not an error. The result has to fit 16 bits, and both
// ends, -32768 and 32767, are still accepted.
TEST(MeterAddress, LeadingNumberRoundedToAWholeNumber) {
    const std::pair<const char*, int> cases[] = {
        {"22", 22},   {"", 0},     {"COM1", 0},        {"  7", 7},       {"22.5", 22},
        {"23.5", 24}, {"4.49", 4}, {"-32768", -32768}, {"32767", 32767},
    };
    for (const auto& [text, address] : cases)
        EXPECT_EQ(meterAddress(text), address) << text;
    // 32767.5 would round to the even 32768, which no longer fits. 1E400 is too large even for a
    // double and ends in the same error.
    for (const char* text : {"32767.5", "-32769", "1E30", "1E400"})
        EXPECT_EQ(raisedBy([&] { meterAddress(text); }), kOverflow) << text;
}

// Text within the limit is returned character for character, line feed and blanks included, and so
// is text that is no number. The limit itself still counts as within: "1E20" stays,
// "-1.0000001E20" does not. The replacement has no sign, so a large negative reading also becomes
// "1.0E20".
TEST(ReadingText, ClampedBeyond1e20) {
    const std::string reply = "-1.23456789E-03\n" + std::string(14, ' ');
    const std::pair<std::string, std::string> cases[] = {
        {reply, reply},
        {"+9.90000000E+37\n", "1.0E20"},
        {"-9.90000000E+37\n", "1.0E20"},
        {"1E20", "1E20"},
        {"-1.0000001E20", "1.0E20"},
        {"1E400", "1.0E20"},        // beyond any number
        {"&HFFFFFFFFFF", "1.0E20"}, // beyond a whole number
        {kBlanks30, kBlanks30},
        {"OVLD", "OVLD"},
    };
    for (const auto& [buffer, text] : cases)
        EXPECT_EQ(readingText(buffer), text) << buffer;
}

// The text alone does not tell a missing reading from one beyond the limit, as both are "1.0E20",
// so each case also checks that meterAnswered stays false.
TEST_F(ReadMeterTest, NoReplyOrAFailedCallGivesNoReadingAndTheHandleGoesOffline) {
    struct Case {
        const char* what;
        std::string failing;
        int use;
        bool timeOut;
        std::string reply;
        std::vector<std::string> calls;
    };
    // The first n calls of the full transaction, followed by the offline call. upTo(4) ends with
    // the first ibclr, so a failure there leads straight to ibonl with nothing written or read.
    const auto upTo = [](std::size_t n) {
        std::vector<std::string> calls(kFullTransaction.begin(),
                                       kFullTransaction.begin() + static_cast<std::ptrdiff_t>(n));
        calls.push_back("ibonl 16 0");
        return calls;
    };
    // A time-out or an empty reply still runs through the last ibclr, while a failed ibrd skips
    // it. A failed ibdev has no handle, so no ibonl follows. Where a call fails the reply is "1",
    // a usable number, so "1.0E20" can only come from the failure: in the last two cases the reply
    // had already arrived and is dropped.
    const Case cases[] = {
        {"time-out", "", 1, true, "", kFullTransaction},
        {"nothing read", "", 1, false, "", kFullTransaction},
        {"ibdev", "ibdev", 1, false, "1", {"bind", "Register", "ibdev 0 22 0 11 1 0"}},
        {"first ibclr", "ibclr", 1, false, "1", upTo(4)},
        {"ibwrt", "ibwrt", 1, false, "1", upTo(5)},
        {"ibrd", "ibrd", 1, false, "1", upTo(6)},
        {"last ibclr", "ibclr", 2, false, "1", kFullTransaction},
        {"ibonl", "ibonl", 1, false, "1", kFullTransaction},
    };
    for (const Case& c : cases) {
        // New objects for each case, since the driver counts the uses of the failing call and a
        // run that has registered once does not register again.
        FakeClock caseClock;
        FakeWindow caseWindow;
        FakeGpib caseGpib(caseClock);
        caseGpib.failing = c.failing;
        caseGpib.failingUse = c.use;
        caseGpib.timeOut = c.timeOut;
        caseGpib.reply = c.reply;
        DmmRun caseRun(caseWindow, caseGpib, caseClock);
        caseRun.record.working.serialPort = "22";
        EXPECT_EQ(readMeter(caseRun), "1.0E20") << c.what;
        EXPECT_FALSE(caseRun.meterAnswered) << c.what;
        EXPECT_EQ(caseGpib.calls, c.calls) << c.what;
        EXPECT_EQ(caseWindow.events.back(), "cursor default") << c.what;
    }
}

// 99999 does not fit the 16 bits of an address. This shows before the driver is touched, so not
// even bind is called, yet the wait cursor is set and taken back and the caller gets the usual
// text instead of an error.
TEST_F(ReadMeterTest, AnAddressBeyondAnyDeviceOpensNone) {
    run.record.working.serialPort = "99999";
    EXPECT_EQ(readMeter(run), "1.0E20");
    EXPECT_FALSE(run.meterAnswered);
    EXPECT_TRUE(gpib.calls.empty());
    EXPECT_EQ(window.events, (std::vector<std::string>{"cursor wait", "cursor default"}));
}

TEST_F(ReadMeterTest, RegistrationResults) {
    const std::string notMultiThreaded =
        "Operating System is not multi-threaded. Quitting the Program!";
    const std::string cannotRegister =
        "Unable to register GPIB thread globals. Quitting the Program!";
    const std::string unknown =
        "Unknown Error for Registering GPIB Globals!!! Quitting the Program!";
    struct Case {
        std::deque<int> results;
        std::vector<std::string> calls; // up to ibdev
        std::string box;                // none: the transaction goes on
    };
    // Result 1 leads to one more try after Unregister, and a second 1 is accepted. 2 and 3
    // unregister before the program ends, also when the 3 comes from the second try; the values
    // outside 0 to 3 end it without unregistering.
    const Case cases[] = {
        {{0}, {"bind", "Register", "ibdev"}, ""},
        {{1, 0}, {"bind", "Register", "Unregister", "Register", "ibdev"}, ""},
        {{1, 1}, {"bind", "Register", "Unregister", "Register", "ibdev"}, ""},
        {{2}, {"bind", "Register", "Unregister"}, notMultiThreaded},
        {{3}, {"bind", "Register", "Unregister"}, cannotRegister},
        {{1, 3}, {"bind", "Register", "Unregister", "Register", "Unregister"}, cannotRegister},
        {{4}, {"bind", "Register"}, unknown},
        {{-1}, {"bind", "Register"}, unknown},
    };
    for (const Case& c : cases) {
        FakeClock caseClock;
        FakeWindow caseWindow;
        FakeGpib caseGpib(caseClock);
        caseGpib.registerResults = c.results;
        DmmRun caseRun(caseWindow, caseGpib, caseClock);
        std::optional<std::string> reading;
        bool ended = false;
        try {
            reading = readMeter(caseRun);
        } catch (const ProgramExit& end) {
            ended = true;
            EXPECT_EQ(end.code, 0);
        }
        const std::string label = "results " + std::to_string(c.results.front());
        std::vector<std::string> upToDevice;
        for (const std::string& call : caseGpib.calls) {
            // Keeps the call's name without its arguments. An entry without a blank, such as
            // "bind", is kept whole because find then returns npos.
            upToDevice.push_back(call.substr(0, call.find(' ')));
            if (upToDevice.back() == "ibdev") break;
        }
        EXPECT_EQ(upToDevice, c.calls) << label;
        EXPECT_EQ(ended, !c.box.empty()) << label;
        if (c.box.empty()) {
            EXPECT_TRUE(caseWindow.boxes.empty()) << label;
            continue;
        }
        ASSERT_EQ(caseWindow.boxes.size(), 1u) << label;
        EXPECT_EQ(caseWindow.boxes[0].text, c.box);
        EXPECT_EQ(caseWindow.boxes[0].title, caseWindow.title);
        EXPECT_EQ(caseWindow.boxes[0].icon, BoxIcon::Critical);
        EXPECT_EQ(caseWindow.boxes[0].buttons, BoxButtons::OK);
    }
}

TEST_F(ReadMeterTest, ADriverThatCannotBeBoundEndsTheProgramBeforeAnyCall) {
    gpib.bindProblem = "Unable to load the GPIB driver library libx.so. Quitting the Program!";
    EXPECT_EQ(readOnce(), std::nullopt);
    EXPECT_EQ(gpib.calls, std::vector<std::string>{"bind"});
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, *gpib.bindProblem);
    EXPECT_EQ(window.boxes[0].icon, BoxIcon::Critical);
}

// Whole runs against a record in a scratch directory.
class GpibMeterRunTest : public ReadMeterTest {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("caltrim-dmm-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        run.recordFile.path = (dir / "ExtCtrl.dat").string();
        // The values differ from what a finished run leaves behind: the restartFlag of -1 and the
        // rerunCountOut of 3 both have to come back as 0. The leading blanks show which texts are
        // stripped; text13 has to keep its two.
        HostRecord r;
        r.functionCode = "  DCV";
        r.reading = "host's reading";
        r.rerunCountIn = 4;
        r.restartFlag = -1;
        r.rerunCountOut = 3;
        r.text13 = "  kept";
        r.serialPort = " 22";
        writeHostRecord(r, run.recordFile);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Returns -1 when runGpibMeter comes back without ProgramExit, so a run that merely returns is
    // not taken for one that ended with code 0.
    int runToEnd() {
        try {
            runGpibMeter(run);
        } catch (const ProgramExit& end) {
            return end.code;
        }
        return -1;
    }
    HostRecord readBack() {
        HostRecord r;
        readHostRecord(r, run.recordFile);
        return r;
    }

    std::filesystem::path dir;
};

TEST_F(GpibMeterRunTest, ReadingHandedBackWithTheProgressText) {
    EXPECT_EQ(runToEnd(), 0);
    EXPECT_TRUE(window.shown);
    const std::string reply = "+1.23456789E+00\n" + std::string(14, ' ');
    EXPECT_EQ(window.log,
              "Reading from DMM...OK\rReading = " + reply + "\rPassing data back to Quillon...");
    const HostRecord r = readBack();
    // The record's field is 20 wide, so of the 30 characters read it takes the 16 of the reply and
    // 4 blanks. The log above shows all 30.
    EXPECT_EQ(r.reading.bytes(), reply.substr(0, 20));
    EXPECT_EQ(r.restartFlag, 0);
    EXPECT_EQ(r.rerunCountOut, 0);
    EXPECT_EQ(r.rerunCountIn, 4);
    EXPECT_EQ(r.functionCode.bytes(), "DCV" + std::string(17, ' '));
    EXPECT_EQ(r.text13.bytes(), "  kept" + std::string(14, ' '));
    EXPECT_EQ(r.serialPort.bytes(), "22   ");
}

// A time-out does not stop the run: the record is still written, with restartFlag and
// rerunCountOut cleared, and the exit code stays 0.
TEST_F(GpibMeterRunTest, NoReplyIsHandedBackAsOutOfRangeAndShown) {
    gpib.timeOut = true;
    EXPECT_EQ(runToEnd(), 0);
    EXPECT_EQ(window.log, "Reading from DMM...NO READING\rReading = 1.0E20\r"
                          "Passing data back to Quillon...");
    const HostRecord r = readBack();
    EXPECT_EQ(r.reading.bytes(), "1.0E20" + std::string(14, ' '));
    EXPECT_EQ(r.restartFlag, 0);
    EXPECT_EQ(r.rerunCountOut, 0);
}

TEST_F(GpibMeterRunTest, FailedRegistrationLeavesTheRecordAsItWas) {
    std::ifstream before(run.recordFile.path, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(before)), {});
    // This result ends the run inside the reading step, after the first progress text and before
    // the record is written, so the file keeps even its leading blanks.
    gpib.registerResults = {3};
    EXPECT_EQ(runToEnd(), 0);
    std::ifstream after(run.recordFile.path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), original);
    EXPECT_EQ(window.log, "Reading from DMM...");
}

} // namespace
} // namespace caltrim::dmm
