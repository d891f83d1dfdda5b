// SPDX-License-Identifier: GPL-3.0-or-later
// The tester adjust utility: the function table, OK and Cancel, the resistance
// entry, and the factor file with its download, against a fake E367.
#include "tester/ietrim.h"

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "history/history.h"
#include "system/regular_file.h"
#include "tester/factor_file.h"
#include "tests/unit/tester_fixture.h"

namespace caltrim::tester {
namespace {

// Drives the adjust utility's start-up, window load, OK, Cancel and factor download against a fake
// window, serial port and clock, then checks the commands on the port, the boxes shown, the factor
// file and the host record. A test first lays down its files and the port's replies with
// prepare(), then starts the run and loads the window or downloads, and then acts. The program's
// end arrives as a ProgramExit exception, so one test can go through several runs in the same
// process. File names are relative, so everything happens in the current directory, and the state
// left on disk, in the window and on the port carries over until a test clears it.
constexpr const char* kFactorFile = "UNIT-42.txt";

// 140 factor texts "1001" ... "1140".
FactorList numberedFactors() {
    // Slots count from 1, so element 0 keeps its empty start value. Comparisons of whole lists
    // take it in as well.
    FactorList factors{};
    for (int n = 1; n <= kFactorSlots; ++n)
        factors[n] = std::to_string(1000 + n);
    return factors;
}

// The temporary files a save of the factor file leaves beside it.
std::vector<std::string> temporaries() {
    // The match is on the leading dot plus the factor file's name and another dot, so
    // ".UNIT-42.txt.abc" is counted while "UNIT-42.txt" and "UNIT-42.txt.tmp" are not. Directory
    // order is unspecified, so comparing more than one name would need a sort.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (entry.path().filename().string().starts_with("." + std::string(kFactorFile) + "."))
            names.push_back(entry.path().filename().string());
    return names;
}

// A "U" reply as the E367 gives it: per slot a letter, three digits, a blank,
// the factor text and CR LF; then "*0" CR LF.
std::string downloadReply(const FactorList& factors, int slots = kFactorSlots) {
    // With fewer than 140 slots the reply still ends in "*0", which makes a short download that
    // the exchange itself takes as finished. That differs from a reply cut off before its
    // terminator.
    std::string reply;
    for (int n = 1; n <= slots; ++n) {
        char head[8];
        // The letter moves on every 20 slots: slot 42 gives (42 - 1) / 20 = 2, so "C042 ", and
        // slot 140 gives 6, so "G140 ". The five characters and the closing zero fit in the eight
        // bytes.
        std::snprintf(head, sizeof head, "%c%03d ", 'A' + (n - 1) / 20, n);
        reply += head + factors[n] + "\r\n";
    }
    return reply + "*0\r\n";
}

// Fixture with one run bound to the base class's window, port and clock. Tests that loop over
// cases reuse that run, so they call prepare() again for each case and clear the boxes and written
// commands they want to count.
class Ietrim : public TesterDirectory {
protected:
    // Writes a fresh record and factor file and sets the port to answer "V" from `versions` and
    // anything else with a bare "*0". An empty `firmware` stands for a short "V" reply. Boxes and
    // written commands are left as they are.
    void prepare(const std::string& commandLine, const std::string& nominal,
                 const std::string& firmware = "4.30", const std::string& serialPort = "COM1") {
        HostRecord record;
        record.nominal = nominal;
        record.resultText = "host text";
        // 5 and 7 are values that neither OK nor Cancel writes: OK leaves -1 and 0, Cancel leaves
        // 0 and 0. A record that was not rewritten therefore shows up in the checks.
        record.restartFlag = 5;
        record.rerunCountOut = 7;
        record.serialPort = serialPort;
        record.FactorFileStem1 = "UNIT";
        record.FactorFileStem2 = "42";
        writeRecord(record, RecordFile::kWithFactorStems);
        writeFile(kFactorFile, factorFileText(numberedFactors()));
        versions = {firmware.empty() ? "SHORT\r\n*0\r\n" : versionReply(firmware)};
        versionsAsked = 0;
        // The lambda reads `versions` at the time of the call, so a test may replace the list
        // after prepare() and before open(). The list must hold at least one entry, since size() -
        // 1 would wrap round on an empty one. Replies set with answer() or answerPrefix() win over
        // this responder.
        port.responder = [this](const std::string& command) {
            if (command != "V") return FakeSerialPort::Pieces{{"*0\r\n"}};
            return FakeSerialPort::Pieces{
                {versions[std::min(versionsAsked++, versions.size() - 1)]}};
        };
        run.commandLine = commandLine;
    }
    // Start-up and window load; the window's texts.
    TesterWindowText open() {
        startIetrim(run);
        return loadIetrimWindow(run);
    }
    // OK with `entry`: true when the program ended.
    bool ok(const std::string& entry) {
        // Catches ProgramExit whatever its code, so a true result says only that the program
        // ended. Tests that care about the exit code call okClick() themselves.
        try {
            okClick(run, entry);
        } catch (const ProgramExit&) {
            return true;
        }
        return false;
    }
    // Reads the record back from disk instead of looking at run.record, so the checks see what the
    // host would find.
    HostRecord recordNow() {
        HostRecord record;
        readHostRecord(record, kIetrimRecord);
        return record;
    }
    FactorList factorsNow() { return readFactorFileText(readFile(kFactorFile)); }

    IetrimRun run{window, port, clock};
    // The replies to the writings of "V" in turn, the last repeated.
    std::vector<std::string> versions;
    std::size_t versionsAsked = 0;
};

// The lookup is checked from start-up to the three window texts, with nothing sent by OK. The
// number in square brackets is the factor slot the command line led to.
TEST_F(Ietrim, WindowFromTheFunctionTable) {
    struct Case {
        const char* commandLine;
        const char* nominal;
        const char* mainDescription;
        const char* calDescription;
        const char* entry;
    };
    // Resistance rows offer the nominal as the entry, the others the stored factor, which is 1000
    // plus the slot: slot 23 gives "1023". The rows also sit on range edges: 0.02 belongs to slot
    // 42 while 0.0199 falls to 41. ACV 450 is a known function without a slot, so it has no
    // bracket and no entry. Function names match in any case, but "download" in small letters does
    // not count as a download run.
    const Case cases[] = {
        {"EBR 0.05", "0.05", "E367 Earth Bond Resistance Adjust", "0.05 [42]", "0.05"},
        {"EBR 0.02", "0.02", "E367 Earth Bond Resistance Adjust", "0.02 [42]", "0.02"},
        {"EBR 0.0199", "0.0199", "E367 Earth Bond Resistance Adjust", "0.0199 [41]", "0.0199"},
        {"EBR 3", "3Ohm", "E367 Earth Bond Resistance Adjust", "3Ohm [48]", "3"},
        {"EBR 550", "550", "E367 Earth Bond Resistance Adjust", "550 [51]", "550"},
        {"LOOP_R 0.05", "50mOhm", "E367 Loop Resistance Adjust", "50mOhm [102]", "50"},
        {"acv 230", "230V", "E367 ACV Output Adjust", "230 Range [23]", "1023"},
        {"ACV 149", "", "E367 ACV Output Adjust", "149 Range [21]", "1021"},
        {"ACV 450", "450V", "E367 ACV Output Adjust", "450 Range", ""},
        {"INS_R_V 250", "250", "E367 Insulation Test Volts Adjust", "250 Range [3]", "1003"},
        {"INS_R_V x", "1000V", "E367 Insulation Test Volts Adjust", "1000V Range [5]", "1005"},
        {"RCD_I 1500", "1500", "E367 RCD Current Adjust", "1500 Range [86]", "1086"},
        {"RCD_I 10", "10mA", "E367 RCD Current Adjust", "10mA Range [81]", "1081"},
        {"EBC 4.9", "4.9", "E367 Earth Bond Current Adjust", "4.9 Range [61]", "1061"},
        {"EBC 15", "15", "E367 Earth Bond Current Adjust", "15 Range [63]", "1063"},
        {"CONT_I_F", "", "E367 Continuity Current Adjust", "Full Scale [135]", "1135"},
        {"cont_i_z 1", "", "E367 Continuity Current Adjust", "Zero [136]", "1136"},
        {"AUTOLOOP 1", "", "E367 Auto Loop Load Adjust", "Load [121]", "1121"},
        {"download", "", "ietrim", "Cal Factor Description", ""},
        {"FOO 1", "1", "ietrim", "Cal Factor Description", ""},
    };
    for (const Case& c : cases) {
        prepare(c.commandLine, c.nominal);
        const TesterWindowText text = open();
        EXPECT_EQ(text.mainDescription, c.mainDescription) << c.commandLine;
        EXPECT_EQ(text.calDescription, c.calDescription) << c.commandLine;
        EXPECT_EQ(text.entry, c.entry) << c.commandLine;
        EXPECT_FALSE(isDownloadRun(run)) << c.commandLine;
    }
}

// Each case follows one OK through its effects: the command sent, the slot changed, the result
// text and the two flags in the record. The whole factor list is compared, so a change to a
// neighbouring slot would fail too.
TEST_F(Ietrim, OkSendsStoresSavesAndWritesTheRecord) {
    struct Case {
        const char* commandLine;
        const char* nominal;
        const char* firmware;
        const char* entry;
        const char* command; // "" when nothing is sent
        int slot;            // 0 when nothing is stored
        const char* stored;
        const char* resultText;
    };
    // Resistance entries are scaled by firmware: 0.0512 times 1,000,000 gives 51200 on 4.20 and
    // 4.30, and times 1,000 gives 51.2 on 4.10. Continuity commands carry a function and range
    // prefix before the Z part. ACV 450 sends its value but has no slot to store it in, and the
    // unknown XYZ sends and stores nothing, yet both still write the record.
    const Case cases[] = {
        {"EBR 0.05", "0.05", "4.30", "0.0512", "Z51200", 42, "51200", "0.0512"},
        {"EBR 0.05", "0.05", "4.10", "0.0512", "Z51.2", 42, "51.2", "0.0512"},
        {"EBR 0.05", "0.05", "4.20", "0.0512", "Z51200", 42, "51200", "0.0512"},
        // A short "V" reply reads as firmware 5.
        {"EBR 0.05", "0.05", "", "0.0512", "Z51200", 42, "51200", "0.0512"},
        // The prefix is kept as unit text but not applied.
        {"LOOP_R 100", "100", "4.30", "100.02mOhm", "Z100020000", 110, "100020000", "100.020mOhm"},
        {"CONT_I_F", "", "4.30", " 1.23 ", "F80/R15/Z1.23", 135, "1.23", "host text"},
        {"CONT_I_Z", "", "4.30", "-7", "F80/R16/Z-7", 136, "-7", "host text"},
        // Rows other than continuity store the entry as it stands.
        {"acv 230", "230V", "4.30", " 5120 ", "Z5120", 23, " 5120 ", "host text"},
        {"AUTOLOOP", "", "4.30", "77", "Z77", 121, "77", "host text"},
        {"ACV 450", "450V", "4.30", "5", "Z5", 0, "", "host text"},
        {"XYZ 1", "", "4.30", "5", "", 0, "", "host text"},
    };
    for (const Case& c : cases) {
        prepare(c.commandLine, c.nominal, c.firmware);
        open();
        // Start-up has already asked for the version with "V". Clearing here leaves the commands
        // that OK itself sends.
        port.written.clear();
        ASSERT_TRUE(ok(c.entry)) << c.commandLine;
        std::vector<std::string> expected;
        if (*c.command) expected.push_back(c.command);
        EXPECT_EQ(port.commands(), expected) << c.commandLine;
        // The expected list starts from what prepare() wrote and changes one slot at most, so slot
        // 0 in a case means that the file must read back unchanged.
        FactorList factors = numberedFactors();
        if (c.slot != 0) factors[c.slot] = c.stored;
        EXPECT_EQ(factorsNow(), factors) << c.commandLine;
        const HostRecord record = recordNow();
        // Only the resistance rows replace the result text. The others must hand back the "host
        // text" that prepare() put in the record.
        EXPECT_EQ(record.working.resultText, c.resultText) << c.commandLine;
        EXPECT_EQ(record.restartFlag, -1);
        EXPECT_EQ(record.rerunCountOut, 0);
        EXPECT_EQ(record.working.FactorFileStem1, "UNIT");
        EXPECT_TRUE(window.boxes.empty()) << c.commandLine;
    }
}

// A refusal must come before any effect: one box, no command, and both files the same byte for
// byte. ok() returning false shows that the program went on running.
TEST_F(Ietrim, RefusedEntriesKeepTheWindowOpenAndWriteNothing) {
    struct Case {
        const char* commandLine;
        const char* entry;
        const char* boxTitle;
    };
    // The limit itself is refused: 0.02 is exactly 40 % of 0.05. 1E400 is beyond the range of a
    // double and ends as a calculation error, while 1E15 can be calculated but reaches 1E+21 after
    // the factor of 1,000,000. Quotes are refused because the factor file sets its items between
    // double quotes.
    const Case cases[] = {
        {"EBR 0.05", "0.02", "Value Out of Range"}, // exactly 40 %
        {"LOOP_R 0.05", "-1", "Value Out of Range"},
        {"EBR 0.05", "1E400", "Cal Factor Calculation Error"},
        // A factor that would be written with an exponent (1E+21) is never sent.
        {"EBR 0.05", "1E15", "Value Out of Range"},
        {"CONT_I_F", "1\"23", "Invalid Value"},
        {"ACV 230", "\"", "Invalid Value"},
    };
    for (const Case& c : cases) {
        prepare(c.commandLine, "0.05");
        open();
        port.written.clear();
        window.boxes.clear();
        const std::string fileBefore = readFile(kFactorFile);
        const std::string recordBefore = readFile("ExtCtrl.dat");
        EXPECT_FALSE(ok(c.entry)) << c.entry;
        ASSERT_EQ(window.boxes.size(), 1u) << c.entry;
        EXPECT_EQ(window.boxes[0].title, c.boxTitle);
        EXPECT_TRUE(port.written.empty()) << c.entry;
        EXPECT_EQ(readFile(kFactorFile), fileBefore);
        EXPECT_EQ(readFile("ExtCtrl.dat"), recordBefore);
    }
    // The boxes are cleared at the start of each case, so this is the box of the last one, the
    // single quote under ACV 230. The good entry that follows goes to that same open window.
    EXPECT_EQ(window.boxes[0].text, "The value entered contains a double quote (\").\r"
                                    "Please enter the value without quotes.");
    // A good entry afterwards still goes through.
    EXPECT_TRUE(ok("12"));
    EXPECT_EQ(port.commands(), std::vector<std::string>{"Z12"});
}

// Both entries go to the same open window, so the boxes pile up in order. 0.01 is 20 % of the
// nominal 0.05, well under the limit, and 1E400 overflows.
TEST_F(Ietrim, OutOfRangeAndCalculationBoxTexts) {
    prepare("EBR 0.05", "0.05");
    open();
    EXPECT_FALSE(ok("0.01"));
    EXPECT_FALSE(ok("1E400"));
    ASSERT_EQ(window.boxes.size(), 2u);
    EXPECT_EQ(window.boxes[0].text, "The value entered is < 40% of the nominal and will\r"
                                    "not be sent to the calibrator.\r"
                                    "Please check the entered value and try again.");
    EXPECT_EQ(window.boxes[0].icon, BoxIcon::Information);
    EXPECT_EQ(window.boxes[1].text,
              "An error occurred while calculating the new calibration factor :\rOverflow");
    EXPECT_EQ(window.boxes[1].icon, BoxIcon::Exclamation);
}

// The separator is changed after prepare() and before the window loads. The entry is still typed
// with a point, and the command and the stored factor must come out as on a system with a decimal
// point; only the result text follows the regional setting.
TEST_F(Ietrim, DecimalCommaSystemSendsTheSameFactor) {
    prepare("EBR 0.05", "0.05");
    run.regional.decimalSeparator = ',';
    open();
    ASSERT_TRUE(ok("0.0512"));
    EXPECT_EQ(port.commands().back(), "Z51200");
    EXPECT_EQ(factorsNow()[42], "51200");
    // The result text keeps the separator's own quirk of the leading zero.
    EXPECT_EQ(recordNow().working.resultText, ",0512");
}

// A refusal by the calibrator does not stop the run: after five attempts and one warning the entry
// is still stored and the program ends. This is unlike a refused entry, which changes nothing.
TEST_F(Ietrim, UnacceptedReplyWarnsAndStillStores) {
    prepare("AUTOLOOP", "");
    port.answerPrefix("Z", "ERR 5\r\n");
    open();
    EXPECT_TRUE(ok("77"));
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].title, "E367 Not Adjusted");
    // Nothing is cleared after open(), so the two "V" of start-up are part of the count: 2 + 5 =
    // 7.
    EXPECT_EQ(port.commands().size(), 7u); // V twice and five attempts
    EXPECT_EQ(factorsNow()[121], "77");
}

// "V" replies that give no firmware, or two that disagree: the resistance
// entry, which the firmware scales, is refused with a box and the window
// stays; other entries go on. One reply that lost a byte must not choose the
// scaling: "4.0" for "4.30" would send Z51.2 for Z51200, and a 4.10 identity
// shortened to 50 characters or fewer would read as the default 5 and send
// Z51200 for Z51.2.
TEST_F(Ietrim, UnknownFirmwareRefusesOnlyTheResistanceEntry) {
    const std::string v430 = versionReply("4.30"), v410 = versionReply("4.10");
    const std::string lost3 = std::string(v430).erase(2, 1);
    const std::string shortened = std::string(v410).erase(10, 18);
    // Guards the premise of the shortened cases. If versionReply() grew longer, the reply would no
    // longer fall under the 50 character limit and the cases would test something else.
    ASSERT_LE(shortened.size(), 50u);
    const struct {
        const char* name;
        std::vector<std::string> versions;
        std::size_t warnings; // the exchange's own boxes for "V"
    } cases[] = {
        {"cut, every attempt", {"4.30 E367 CUT"}, 2},
        {"the 3 of 4.30 lost in the first", {lost3, v430}, 0},
        {"the 3 of 4.30 lost in the second", {v430, lost3}, 0},
        {"4.10 shortened in the first", {shortened, v410}, 0},
        {"4.10 shortened in the second", {v410, shortened}, 0},
    };
    // Start-up asks "V" twice and both answers must agree. Two whole replies that differ give no
    // box at that point; the trouble is reported only when OK needs the scaling. A reply without
    // its terminator fails in both exchanges, hence two warnings before OK is reached.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prepare("EBR 0.05", "0.05");
        versions = c.versions;
        window.boxes.clear();
        open();
        ASSERT_EQ(window.boxes.size(), c.warnings);
        for (const auto& box : window.boxes)
            EXPECT_EQ(box.title, "E367 Not Adjusted");
        window.boxes.clear();
        port.written.clear();
        const std::string recordBefore = readFile("ExtCtrl.dat");
        EXPECT_FALSE(ok("0.0512"));
        ASSERT_EQ(window.boxes.size(), 1u);
        EXPECT_EQ(window.boxes[0].text, "Could not determine calibrator version!");
        EXPECT_EQ(window.boxes[0].title, "Reading Calibrator Version");
        EXPECT_EQ(window.boxes[0].icon, BoxIcon::Exclamation);
        EXPECT_TRUE(port.written.empty());
        EXPECT_EQ(factorsNow(), numberedFactors());
        EXPECT_EQ(readFile("ExtCtrl.dat"), recordBefore);
    }

    // The window of the last case is still open with its firmware unknown. Switching the function
    // on the run shows that an entry which needs no scaling goes through in that same state.
    run.functionCode = "AUTOLOOP";
    EXPECT_TRUE(ok("77"));
    EXPECT_EQ(port.commands(), std::vector<std::string>{"Z77"});
    EXPECT_EQ(factorsNow()[121], "77");
    EXPECT_EQ(recordNow().restartFlag, -1);
}

// Cancel ends the program only after a Yes. The restart flag tells the host which way the program
// ended: 0 after Cancel, -1 after OK. Result text and factor file stay as they were.
TEST_F(Ietrim, CancelAsksAndOnYesWritesRestartZero) {
    prepare("EBR 0.05", "0.05");
    open();
    const std::string recordBefore = readFile("ExtCtrl.dat");
    const std::string fileBefore = readFile(kFactorFile);
    // The first answer is used up by the first question, so a new one is given before the second
    // click. Both questions are counted together further down.
    window.answers = {BoxAnswer::No};
    cancelClick(run);
    EXPECT_EQ(readFile("ExtCtrl.dat"), recordBefore);
    window.answers = {BoxAnswer::Yes};
    EXPECT_THROW(cancelClick(run), ProgramExit);
    ASSERT_EQ(window.boxes.size(), 2u);
    EXPECT_EQ(window.boxes[0].text, "Do you want to abort calibration of this value?");
    EXPECT_EQ(window.boxes[0].title, "Abort Calibration of This Value");
    EXPECT_EQ(window.boxes[0].buttons, BoxButtons::YesNo);
    const HostRecord record = recordNow();
    EXPECT_EQ(record.restartFlag, 0);
    EXPECT_EQ(record.rerunCountOut, 0);
    EXPECT_EQ(record.working.resultText, "host text");
    EXPECT_EQ(readFile(kFactorFile), fileBefore);
}

// A number counts only after "COM", and zero is no port: "PORT3", an empty field, "COM0" and
// "COM00" all fall back to port 1.
TEST_F(Ietrim, PortFromTheNumberAtTheEndOfTheField) {
    const std::pair<const char*, int> cases[] = {
        {"COM12", 12}, {"COM3", 3}, {"PORT3", 1}, {"", 1}, {"COM0", 1}, {"COM00", 1}};
    for (const auto& [field, number] : cases) {
        // A fresh port and run for each case keep a port number from one case out of the next.
        // prepare() sets the replies on the fixture's own port, not on this one, so only the port
        // number is checked here.
        FakeSerialPort fresh(clock);
        IetrimRun r(window, fresh, clock);
        prepare("EBR 1", "1", "4.30", field);
        readHostRecord(r.record, kIetrimRecord);
        startIetrim(r);
        EXPECT_EQ(fresh.portNumber(), number) << field;
    }
}

// Without a full set of factors the window must not open: the load shows one box and ends the
// program, and the record stays untouched.
TEST_F(Ietrim, MissingOrShortFactorFileEndsWithoutTheRecord) {
    prepare("EBR 0.05", "0.05");
    std::filesystem::remove(kFactorFile);
    const std::string recordBefore = readFile("ExtCtrl.dat");
    startIetrim(run);
    EXPECT_THROW(loadIetrimWindow(run), ProgramExit);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].title, "File Not Found");
    EXPECT_EQ(window.boxes[0].text,
              "File UNIT-42.txt could not be found.\rPlease run the cal factor download test in "
              "the procedure before proceeding");

    std::string text = factorFileText(numberedFactors());
    // Cuts the file before the line of slot 140. 139 whole lines remain, so reading the last slot
    // runs past the end, which is reported as error 62.
    text.erase(text.rfind("\"140\""));
    writeFile(kFactorFile, text);
    // The load is called again on the same run after the first one ended in an exception. The
    // first box is still in the list, so the new one is at index 1.
    EXPECT_THROW(loadIetrimWindow(run), ProgramExit);
    ASSERT_EQ(window.boxes.size(), 2u);
    EXPECT_EQ(window.boxes[1].title, "Error Loading Data File");
    EXPECT_EQ(window.boxes[1].text,
              "The following error occurred while loading cal factor file :\r\r"
              "Error 62 : Input past end of file\r\rClick OK to close adjust program");
    EXPECT_EQ(readFile("ExtCtrl.dat"), recordBefore);
}

// A folder or a FIFO nobody writes (where there are any) at the factor file's
// name: refused at once (a blocking open would hang here), the load error
// box, no record written.
TEST_F(Ietrim, FactorFileThatIsNotRegularTakesTheLoadErrorRoad) {
    const auto makeFifo = [] { ASSERT_TRUE(test::makeFifo(kFactorFile)); };
    const auto makeFolder = [] { std::filesystem::create_directory(kFactorFile); };
    // The folder is tried on every platform, the FIFO only where one can be made.
    std::vector<std::function<void()>> makers = {makeFolder};
    if (test::kPosix) makers.push_back(makeFifo);
    for (const auto& make : makers) {
        prepare("EBR 0.05", "0.05");
        // prepare() has just written a regular file, which must go before something else can take
        // its name. The removal at the end of the round does the same for the next prepare(),
        // which writes a regular file there again.
        std::filesystem::remove(kFactorFile);
        make();
        const std::string recordBefore = readFile("ExtCtrl.dat");
        window.boxes.clear();
        startIetrim(run);
        EXPECT_THROW(loadIetrimWindow(run), ProgramExit);
        ASSERT_EQ(window.boxes.size(), 1u);
        EXPECT_EQ(window.boxes[0].title, "Error Loading Data File");
        EXPECT_EQ(window.boxes[0].text,
                  "The following error occurred while loading cal factor file :\r\r"
                  "Error 75 : Path/File access error\r\rClick OK to close adjust program");
        EXPECT_EQ(readFile("ExtCtrl.dat"), recordBefore);
        EXPECT_FALSE(std::filesystem::is_regular_file(kFactorFile));
        std::filesystem::remove(kFactorFile);
    }
}

// The factor file cannot be replaced: the critical box names it and the
// reason, the record still takes the result (the calibrator holds the new
// factor), and the program ends with exit code 1.
TEST_F(Ietrim, FailedSaveIsReportedAndEndsWithCodeOne) {
    prepare("AUTOLOOP", "");
    open();
    // The load has already read a good file, so putting a folder in its place now makes the save
    // fail and not the load. The command is sent before the save, which is why the calibrator
    // already holds 77 by then.
    std::filesystem::remove(kFactorFile);
    std::filesystem::create_directory(kFactorFile);
    try {
        // Calls okClick() directly because ok() would hide the exit code, and code 1 is what sets
        // this ending apart from a normal one.
        okClick(run, "77");
        ADD_FAILURE() << "the program did not end";
    } catch (const ProgramExit& exit) {
        EXPECT_EQ(exit.code, 1);
    }
    EXPECT_EQ(port.commands(), (std::vector<std::string>{"V", "V", "Z77"}));
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].icon, BoxIcon::Critical);
    EXPECT_EQ(window.boxes[0].title, window.title);
    EXPECT_EQ(window.boxes[0].text, "The cal factors could not be written to\r\r" +
                                        (std::filesystem::current_path() / kFactorFile).string() +
                                        "\r\r" + kNotRegularFile +
                                        "\r\rThe factor file was left as it was.");
    EXPECT_TRUE(std::filesystem::is_directory(kFactorFile));
    // A failed save must clear its own temporary file away, or such files would gather beside the
    // factor file with each failure.
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    const HostRecord record = recordNow();
    EXPECT_EQ(record.restartFlag, -1);
    EXPECT_EQ(record.rerunCountOut, 0);
}

// A factor file that is gone is treated more mildly than one that cannot be replaced: a box, the
// record written as usual, and the normal end. The save does not make a new file, since one with a
// single known factor would look like a full set.
TEST_F(Ietrim, SaveWithTheFileGoneWarnsAndStillWritesTheRecord) {
    prepare("AUTOLOOP", "");
    open();
    std::filesystem::remove(kFactorFile);
    EXPECT_TRUE(ok("77"));
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "File UNIT-42.txt could not be found.");
    EXPECT_FALSE(std::filesystem::exists(kFactorFile));
    EXPECT_EQ(recordNow().restartFlag, -1);
}

// The stems from the record become part of a file name, as "UNIT" and "42" give "UNIT-42.txt", so
// path separators, a parent folder, a drive colon, control characters and wildcards must be
// refused. Both the window load and the download use the name, and each has to refuse it before
// reading or writing.
TEST_F(Ietrim, UnsafeStemsAreRefusedBeforeAnyFileIsTouched) {
    const char* stems[] = {"../up", "a/b",  "a\\b", "..",  "x\ty", "C:", "a<b",
                           "a>b",   "a\"b", "a|b",  "a?b", "a*b",  "a:b"};
    for (const char* stem : stems) {
        for (const bool download : {false, true}) {
            prepare(download ? "Download" : "EBR 0.05", "0.05");
            HostRecord record = recordNow();
            record.FactorFileStem2 = stem;
            writeRecord(record, RecordFile::kWithFactorStems);
            const std::string recordBefore = readFile("ExtCtrl.dat");
            window.boxes.clear();
            port.written.clear();
            startIetrim(run);
            if (download)
                EXPECT_THROW(downloadFactors(run), ProgramExit);
            else
                EXPECT_THROW(loadIetrimWindow(run), ProgramExit);
            ASSERT_EQ(window.boxes.size(), 1u) << stem;
            EXPECT_EQ(window.boxes[0].title, "Invalid Factor File Name");
            EXPECT_NE(window.boxes[0].text.find(std::string("\"") + stem + "\""),
                      std::string::npos);
            // The version is asked at start-up, before the name is looked at. In the download case
            // the absence of "U" shows that the refusal comes before the query.
            EXPECT_EQ(port.commands(), (std::vector<std::string>{"V", "V"})) << stem;
            EXPECT_EQ(readFile("ExtCtrl.dat"), recordBefore);
        }
    }
    // Blanks and single points are allowed inside a stem, and so is an empty stem. The check must
    // not grow so strict that ordinary names fail.
    EXPECT_FALSE(unsafeStem("UNIT 7.1"));
    EXPECT_FALSE(unsafeStem(""));
}

// Parsing keeps digits only, so a downloaded "-12.5" becomes "125". An empty factor is a valid
// field and does not make the reply incomplete, while an empty reply gives no result at all.
TEST(DownloadReply, LinesReadWithTheFieldFilter) {
    FactorList factors = numberedFactors();
    factors[3] = "-12.5";
    factors[4] = "+7";
    factors[5] = "";
    auto got = parseDownloadReply(downloadReply(factors));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->complete);
    EXPECT_EQ(got->factors[1], "1001");
    EXPECT_EQ(got->factors[3], "125"); // point and sign dropped
    EXPECT_EQ(got->factors[4], "7");
    EXPECT_EQ(got->factors[5], "");
    EXPECT_EQ(got->factors[140], "1140");

    // 139 lines and the terminator: short, and the terminator is no factor.
    got = parseDownloadReply(downloadReply(numberedFactors(), 139));
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->complete);
    EXPECT_EQ(got->factors[139], "1139");
    EXPECT_EQ(got->factors[140], "");
    EXPECT_FALSE(parseDownloadReply(""));
}

// Writing and reading back must give the same list, empty factors included. On reading, the
// position of a line decides its slot and the number written in it is ignored.
TEST(FactorFileText, QuotedLinesAndSlotNumbersIgnoredOnReading) {
    FactorList factors = numberedFactors();
    factors[7] = "12345";
    factors[8] = "";
    const std::string text = factorFileText(factors);
    // The first line takes 10 characters plus CR LF, and the quoted 2 of the next line takes three
    // more, which makes the 15 compared here.
    EXPECT_EQ(text.substr(0, 15), "\"1\",\"1001\"\r\n\"2\"");
    EXPECT_NE(text.find("\r\n\"7\",\"12345\"\r\n\"8\",\"\"\r\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\"140\",\"1140\"\r\n"));
    EXPECT_EQ(readFactorFileText(text), factors);

    std::string renumbered = text;
    // Replaces the first ten characters, the whole first line without its line end. The line now
    // claims slot 9 but stands first, so its factor must land in slot 1.
    renumbered.replace(0, 10, "\"9\",\"555\"");
    EXPECT_EQ(readFactorFileText(renumbered)[1], "555");
    // Unquoted items and LF line ends read too.
    std::string plain;
    for (int n = 1; n <= kFactorSlots; ++n)
        plain += std::to_string(n) + ", " + std::to_string(n * 2) + " \n";
    EXPECT_EQ(readFactorFileText(plain)[140], "280");
}

// Fixture for the download road: the run is started with the command line "Download", and no
// factor file exists yet, so the overwrite question comes up only in tests that put something at
// that name.
class FactorFileDownload : public Ietrim {
protected:
    // The base set-up has to come first, because prepare() writes files into the current
    // directory. Clearing the port at the end drops the "V" commands, so the tests count only the
    // "U" they cause.
    void SetUp() override {
        Ietrim::SetUp();
        prepare("Download", "");
        std::filesystem::remove(kFactorFile);
        // The form's showing and hiding goes into the same event list as the boxes, so a test can
        // check their order against each other.
        run.showSerialForm = [this](bool shown) {
            window.events.push_back(shown ? "show SerialForm" : "hide SerialForm");
        };
        startIetrim(run);
        port.written.clear();
    }
    std::vector<std::string> boxTitles() const {
        std::vector<std::string> titles;
        for (const auto& box : window.boxes)
            titles.push_back(box.title);
        return titles;
    }
};

// The file must hold what the parser keeps, not what was sent: "-3.25" arrives as "325". The query
// goes out twice because one reply has to confirm the other, and the record is not touched, unlike
// after OK.
TEST_F(FactorFileDownload, WholeReplyWritesTheFileAndEnds) {
    ASSERT_TRUE(isDownloadRun(run));
    FactorList factors = numberedFactors();
    factors[9] = "-3.25";
    port.answer("U", downloadReply(factors));
    const std::string recordBefore = readFile("ExtCtrl.dat");
    EXPECT_THROW(downloadFactors(run), ProgramExit);
    factors[9] = "325";
    EXPECT_EQ(factorsNow(), factors);
    EXPECT_EQ(port.commands(), (std::vector<std::string>{"U", "U"}));
    EXPECT_EQ(boxTitles(), std::vector<std::string>{"Cal Factors Saved To Drive C"});
    EXPECT_EQ(window.boxes[0].text, "Cal factor stored to file :\r\r" +
                                        std::filesystem::current_path().string() + kFactorFile);
    // The form has to be hidden before the closing box appears, and the event order pins that.
    EXPECT_EQ(window.events, (std::vector<std::string>{"show SerialForm", "hide SerialForm",
                                                       "box Cal Factors Saved To Drive C"}));
    EXPECT_EQ(readFile("ExtCtrl.dat"), recordBefore);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// A folder at the file's name also counts as existing, so the overwrite question comes first. The
// Yes leads to a save that fails, and the program ends with code 1 and without the "saved" box.
TEST_F(FactorFileDownload, FileThatCannotBeWrittenEndsWithCodeOne) {
    std::filesystem::create_directory(kFactorFile);
    port.answer("U", downloadReply(numberedFactors()));
    window.answers = {BoxAnswer::Yes};
    try {
        downloadFactors(run);
        ADD_FAILURE() << "the program did not end";
    } catch (const ProgramExit& exit) {
        EXPECT_EQ(exit.code, 1);
    }
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Download Cal Factors", window.title}));
    EXPECT_EQ(window.boxes[1].icon, BoxIcon::Critical);
    EXPECT_NE(window.boxes[1].text.find(kNotRegularFile), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(kFactorFile));
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// The question comes after the replies are in, and No ends the program without a "saved" box. The
// second half downloads again on the same run to show that Yes does replace the file.
TEST_F(FactorFileDownload, OverwriteQuestionNoKeepsTheOldFile) {
    writeFile(kFactorFile, "old");
    port.answer("U", downloadReply(numberedFactors()));
    window.answers = {BoxAnswer::No};
    EXPECT_THROW(downloadFactors(run), ProgramExit);
    EXPECT_EQ(boxTitles(), std::vector<std::string>{"Download Cal Factors"});
    EXPECT_EQ(window.boxes[0].text,
              "File UNIT-42.txt already exists.\r\rDo you want to overwrite this file?\r\r"
              "Click YES to overwrite, or NO to cancel");
    EXPECT_EQ(window.boxes[0].icon, BoxIcon::Question);
    EXPECT_EQ(readFile(kFactorFile), "old");

    window.boxes.clear();
    window.answers = {BoxAnswer::Yes};
    EXPECT_THROW(downloadFactors(run), ProgramExit);
    EXPECT_EQ(factorsNow(), numberedFactors());
}

// "U" is asked twice a round: a complete reply given twice is written; whole
// lines in slot order but fewer than 140, given twice, are short (written,
// the missing slots empty, then Retry/Cancel); anything else is a failed
// query: nothing written, no overwrite question, Retry/Cancel, and a run that
// ends without any reply written says so and exits with 1. So is a pair that
// gives other factors, as a digit changed or lost in one of them does.
TEST_F(FactorFileDownload, RepliesOfTheCalibratorsShapeAreWrittenOthersNot) {
    const std::string good = downloadReply(numberedFactors());
    const std::string shortReply = downloadReply(numberedFactors(), 139);
    const std::string line5 = "A005 1005\r\n";
    // Puts another text in place of slot 5's line and leaves the rest intact. The replacement is a
    // std::string, so it can carry a zero byte, which a plain C string would cut short.
    const auto withLine5 = [&](const std::string& replacement) {
        std::string reply = good;
        return reply.replace(reply.find(line5), line5.size(), replacement);
    };
    std::string swapped = good;
    // 22 characters are two whole lines of 11 each, here slots 5 and 6. Both lines are intact, so
    // only their order is wrong.
    swapped.replace(swapped.find(line5), 22, "A006 1006\r\nA005 1005\r\n");
    std::string nulLine = line5;
    // Index 7 is the third digit of the factor, so the zero byte sits inside "1005" and not in a
    // separator.
    nulLine[7] = '\0';
    std::string crOnly; // lines ended by CR alone
    // Takes off the four characters of "*0" CR LF, drops every LF, and then puts the terminator
    // back whole, so the exchange still sees the end of the reply.
    for (const char c : good.substr(0, good.size() - 4))
        if (c != '\n') crOnly += c;
    crOnly += "*0\r\n";
    FactorList shortFactors = numberedFactors();
    shortFactors[140] = "";
    const std::string flipped = withLine5("A005 1006\r\n");
    const std::string dropped = withLine5("A005 105\r\n");
    const std::string question = "Problem Receiving Calibration data";
    const std::string overwrite = "Download Cal Factors";
    const std::string saved = "Cal Factors Saved To Drive C";

    struct Case {
        std::string name;
        std::vector<std::string> replies; // one per writing of "U", the last repeated
        std::deque<BoxAnswer> answers;
        std::vector<std::string> titles;
        int sent;
        std::optional<FactorList> file; // none: the old file stays
        int exitCode;
    };
    // The replies are used one per "U", with two to a round. Under "139 lines, Retry" two short
    // replies fill the first round and the good one, repeated, fills the second, so four are sent.
    // A silent attempt costs one more "U" and gives three. A cut reply uses five attempts in each
    // of two exchanges, which gives ten.
    std::vector<Case> cases = {
        {"complete", {good}, {BoxAnswer::Yes}, {overwrite, saved}, 2, numberedFactors(), 0},
        // The terminator is not taken for slot 140.
        {"139 lines, Cancel",
         {shortReply},
         {BoxAnswer::Yes, BoxAnswer::Cancel},
         {overwrite, question, saved},
         2,
         shortFactors,
         0},
        {"139 lines, Retry",
         {shortReply, shortReply, good},
         {BoxAnswer::Yes, BoxAnswer::Retry, BoxAnswer::Yes},
         {overwrite, question, overwrite, saved},
         4,
         numberedFactors(),
         0},
        {"damaged, Retry",
         {"x" + good, "x" + good, good},
         {BoxAnswer::Retry, BoxAnswer::Yes},
         {question, overwrite, saved},
         4,
         numberedFactors(),
         0},
        // A short reply was written before the damaged one: the file holds it.
        {"short, then damaged",
         {shortReply, shortReply, "x" + good},
         {BoxAnswer::Yes, BoxAnswer::Retry, BoxAnswer::Cancel},
         {overwrite, question, question, saved},
         4,
         shortFactors,
         0},
        {"a digit changed in the first, Retry",
         {flipped, good, good},
         {BoxAnswer::Retry, BoxAnswer::Yes},
         {question, overwrite, saved},
         4,
         numberedFactors(),
         0},
        // The second answered at its second attempt: the first, read whole,
        // confirms it.
        {"the second after a silent attempt",
         {good, "", good},
         {BoxAnswer::Yes},
         {overwrite, saved},
         3,
         numberedFactors(),
         0},
        // The first answered at its second attempt: the second, after it, may
        // hold the late first reply's rest, and nothing whole confirms it.
        {"the first after a silent attempt",
         {"", good},
         {BoxAnswer::Cancel},
         {question, question},
         3,
         std::nullopt,
         1},
        // No terminator: the exchange's warning after five attempts, twice.
        {"cut",
         {good.substr(0, 700)},
         {BoxAnswer::OK, BoxAnswer::OK, BoxAnswer::Cancel},
         {"E367 Not Adjusted", "E367 Not Adjusted", question, question},
         10,
         std::nullopt,
         1},
    };
    // One reply in a pair being good is not enough. The first group fails on shape in both
    // replies; the last five pair a good reply with one that differs, where neither can be told to
    // be the right one.
    const std::pair<const char*, std::vector<std::string>> damaged[] = {
        {"bare terminator", {"*0\r\n"}},
        {"cut, joined to the next attempt", {good.substr(0, 700) + good}},
        {"junk before", {"12345" + good}},
        {"junk line before", {"  12345\r\n" + good}},
        {"repeated", {good + good}},
        {"NUL", {withLine5(nulLine)}},
        {"lines out of order", {swapped}},
        {"line repeated", {withLine5(line5 + line5)}},
        {"factor with an exponent", {withLine5("A005 1e3\r\n")}},
        {"factor with two points", {withLine5("A005 1.2.3\r\n")}},
        {"letter beyond G", {withLine5("H005 1005\r\n")}},
        {"slot in two digits", {withLine5("A05 1005\r\n")}},
        {"a field cut into two", {withLine5("A005 10\r\nA05\r\n")}},
        {"text after the factor", {withLine5("A005 1005 OK\r\n")}},
        // Each of these replies alone reads as a download of its own.
        {"a digit changed in the second", {good, flipped}},
        {"a digit lost in the first", {dropped, good}},
        {"a digit lost in the second", {good, dropped}},
        {"a line lost in the second", {good, shortReply}},
        {"a damaged first", {"x" + good, good}},
    };
    // Layouts the download allows: its fields are separators, slot numbers
    // and factors whatever the blanks and line ends around them; what follows
    // the 140th field is not read.
    std::string lfOnly, compact, loose;
    // Builds three layouts of the same 140 factors. In `compact` nothing separates the fields but
    // the letter at the start of the next one, as in "A0011001A0021002".
    for (int n = 1; n <= 140; ++n) {
        char head[8];
        std::snprintf(head, sizeof head, "%c%03d", 'A' + (n - 1) / 20, n);
        const std::string factor = numberedFactors()[static_cast<std::size_t>(n)];
        lfOnly += std::string(head) + " " + factor + "\n";
        compact += std::string(head) + factor;
        loose += std::string(head) + "   " + factor + "  \n";
    }
    const std::pair<const char*, std::string> allowed[] = {
        {"CR-only", crOnly},
        {"LF-only", lfOnly + "*0\r\n"},
        {"no line breaks, no blanks", compact + "*0\r\n"},
        {"blanks around the factors", loose + "*0\r\n"},
        {"a field after the 140th", good.substr(0, good.size() - 4) + "G141 5\r\nEND\r\n*0\r\n"},
        {"no blank after the slot", withLine5("A0051005\r\n")},
        {"a blank after the factor", withLine5("A005 1005 \r\n")},
        {"a sign and a point (dropped)", withLine5("A005 -100.5\r\n")},
    };
    // Every allowed layout must give the same file as the plain reply. That includes the line with
    // a sign and a point, since "-100.5" without them is "1005", slot 5's own factor.
    for (const auto& [name, reply] : allowed)
        cases.push_back(
            {name, {reply}, {BoxAnswer::Yes}, {overwrite, saved}, 2, numberedFactors(), 0});
    // Two boxes with the same title are expected: the first asks Retry or Cancel, and the second
    // reports that no file was written. The exit code is 1 because no reply was saved in the whole
    // run.
    for (const auto& [name, replies] : damaged)
        cases.push_back(
            {name, replies, {BoxAnswer::Cancel}, {question, question}, 2, std::nullopt, 1});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an old file, so a saved reply needs a Yes first, and a failed
        // query can be shown to have left "old" in place.
        writeFile(kFactorFile, "old");
        window.boxes.clear();
        window.answers = c.answers;
        port.written.clear();
        History history;
        run.history = &history;
        std::size_t asked = 0;
        // Answers any command at all, so the later check that only "U" was sent matters. It holds
        // references to this round's counter and case, and the next round has to replace it before
        // anything is asked.
        port.responder = [&](const std::string&) {
            return FakeSerialPort::Pieces{{c.replies[std::min(asked++, c.replies.size() - 1)]}};
        };
        // Neither ending uses -1, so a download that returned without ending the program would
        // fail the comparison.
        int code = -1;
        try {
            downloadFactors(run);
        } catch (const ProgramExit& exit) {
            code = exit.code;
        }
        EXPECT_EQ(code, c.exitCode);
        EXPECT_EQ(boxTitles(), c.titles);
        EXPECT_EQ(port.commands(), std::vector<std::string>(c.sent, "U"));
        if (c.file) {
            EXPECT_EQ(factorsNow(), *c.file);
        } else {
            EXPECT_EQ(readFile(kFactorFile), "old");
            // The closing box shares its title with the Retry question, so its text, icon and
            // single button are what tell the two apart.
            const auto& last = window.boxes.back();
            EXPECT_EQ(last.text, "Calibration data not received -\r\r"
                                 "File UNIT-42.txt was not written.");
            EXPECT_EQ(last.icon, BoxIcon::Exclamation);
            EXPECT_EQ(last.buttons, BoxButtons::OK);
            EXPECT_NE(history.line(code).find("factor file not written"), std::string::npos)
                << history.line(code);
        }
        // The history object belongs to this round of the loop, so the run must let go of the
        // pointer before the round ends.
        run.history = nullptr;
        // Each round leaves the line settled for the next case.
        run.unsettled = false;
    }
    // Uses the boxes left by the last case, whose first box is the Retry question. The damaged
    // cases are therefore added last; a last case that began with the overwrite question would
    // break this check.
    const auto& retry = window.boxes.front();
    EXPECT_EQ(retry.text, "Calibration data not received correctly -\r\r"
                          "Do you want to re-attempt data download?\r\r"
                          "Click Retry to re-attempt data download, or Cancel to continue "
                          "without download data.");
    EXPECT_EQ(retry.buttons, BoxButtons::RetryCancel);
}

// Shows that a save swaps the whole file in one step: a process that dies just before the rename
// leaves the old text complete, and its temporary file does not hinder the next save.
TEST_F(Ietrim, KilledSaveLeavesTheOldFileWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "ending a process at a chosen point of the save needs fork";
#else
    const std::string oldText = factorFileText(numberedFactors());
    writeFile(kFactorFile, oldText);
    FactorList changed = numberedFactors();
    changed[1] = "999";
    // The process dies after the new text is on the disk, before the rename.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit(), so it neither runs the test program's exit handlers nor
    // writes out its buffered output a second time. Code 9 comes from the hook and 0 from the line
    // after the save, so the status tells whether the hook was reached.
    if (child == 0) {
        (void)replaceFile(kFactorFile, factorFileText(changed), [] { ::_exit(9); });
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 9);
    EXPECT_EQ(readFile(kFactorFile), oldText);
    const std::vector<std::string> leftBehind = temporaries();
    ASSERT_EQ(leftBehind.size(), 1u);
    // The new text must already be complete in the temporary file when the hook runs. A rename
    // before that point could put a partly written file in place of the good one.
    EXPECT_EQ(readFile(leftBehind[0]), factorFileText(changed));

    // What is at the old fixed temporary name, or left by the dead process,
    // changes nothing.
    std::filesystem::create_directory(std::string(kFactorFile) + ".tmp");
    EXPECT_TRUE(replaceFile(kFactorFile, factorFileText(changed)).replaced);
    EXPECT_EQ(readFile(kFactorFile), factorFileText(changed));
    EXPECT_TRUE(std::filesystem::is_directory(std::string(kFactorFile) + ".tmp"));
    // The dead process's file is still there and the second save has added none, so a save removes
    // only its own temporary file and does not reuse a name it finds taken.
    EXPECT_EQ(temporaries(), leftBehind);
#endif
}

} // namespace
} // namespace caltrim::tester
