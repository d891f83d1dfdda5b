// SPDX-License-Identifier: GPL-3.0-or-later
// The tester manual adjust and readback utility, and the entry window of the
// tester adjust utility, against a fake E367.
#include <gtest/gtest.h>

#include "core/number_text.h"
#include "tester/factor_file.h"
#include "tester/iepeek.h"
#include "tester/ietrim.h"
#include "tester/ietrim_keyin.h"
#include "tester/tester_common.h"
#include "tests/unit/fake_entry_window.h"
#include "tests/unit/tester_fixture.h"

namespace caltrim::tester {
namespace {

// Runs the entry program against a scripted operator. prepare() sets the record and the port's
// answers, the script says what is typed and clicked, and the record is read again after the
// program has ended.
class TesterKeyinTest : public TesterDirectory {
protected:
    // Writes a fresh ExtCtrl.dat into the current directory, which the base fixture made
    // temporary. "V" is answered with versionText and all other commands with a plain "*0". The
    // lambda copies versionText, because it is called long after this function has returned.
    void prepare(const std::string& nominal, const std::string& versionText) {
        HostRecord record;
        record.nominal = nominal;
        record.reading = "host reading";
        record.resultText = "host text";
        // A value the program doesn't write itself: tests that later find -1 know the run stored
        // it.
        record.restartFlag = 5;
        record.serialPort = "COM9"; // not part of this record
        writeRecord(record, RecordFile::kStandard);
        port.responder = [versionText](const std::string& command) {
            return FakeSerialPort::Pieces{{command == "V" ? versionText : "*0\r\n"}};
        };
    }
    // Runs the program with the operator's script; the record afterwards.
    HostRecord runWith(std::deque<std::string> script) {
        form.script = std::move(script);
        // The program ends by throwing ProgramExit, so a plain return counts as a failure. The
        // record is then read from the default file in the current directory.
        EXPECT_THROW(runKeyin(run, form), ProgramExit);
        HostRecord record;
        readHostRecord(record);
        return record;
    }

    FakeEntryWindow form{{"UnitLab"}};
    // Uses form and the base class's port and clock, so form must be declared before it.
    KeyinRun run{form, port, clock};
};

TEST_F(TesterKeyinTest, AcceptedEntriesAreScaledAndSent) {
    struct Case {
        const char* nominal;
        const char* version; // "" for a short reply
        const char* entry;
        const char* command;
        const char* valueText;
        const char* firmwareLine;
    };
    const Case cases[] = {
        {"0.05", "4.30", "0.0512", "Z51200", "0.0512", "FirmWare : V 4.3\r"},
        {"0.05", "", "0.0512", "Z51200", "0.0512", "FirmWare : V 5\r"},
        {"0.05", "4.10", "0.0512", "Z51.2", "0.0512", "FirmWare : V 4.1\r"},
        {"100 Ohm", "4.20", "100.02", "Z100020000", "100.020Ohm", "FirmWare : V 4.2\r"},
        // The nominal's multiplier sets the format; the entry's is not applied.
        {"50mOhm", "4.30", "51.2", "Z51200000", "51.2000mOhm", "FirmWare : V 4.3\r"},
    };
    for (const Case& c : cases) {
        prepare(c.nominal,
                *c.version ? versionReply(c.version) : std::string("SHORT REPLY\r\n*0\r\n"));
        KeyinRun r(form, port, clock);
        form.script = {std::string("type ") + c.entry, "key Enter"};
        port.written.clear();
        form.boxes.clear();
        EXPECT_THROW(runKeyin(r, form), ProgramExit);
        HostRecord record;
        readHostRecord(record);
        EXPECT_EQ(port.commands(), (std::vector<std::string>{"V", "V", c.command})) << c.entry;
        EXPECT_EQ(record.working.resultText, c.valueText);
        EXPECT_EQ(record.working.reading, c.valueText);
        EXPECT_EQ(record.restartFlag, -1);
        EXPECT_EQ(record.rerunCountOut, 0);
        EXPECT_EQ(form.log, c.firmwareLine);
        EXPECT_TRUE(form.boxes.empty());
        // Bytes from 210 on are not written.
        EXPECT_EQ(readFile("ExtCtrl.dat").substr(210), "COM9 ");
    }
}

// "V" is asked twice: an identity of the calibrator's shape gives its version
// when the first reply starts with the same four characters, the same whole
// short line twice the default 5; any other pair leaves the firmware unknown,
// so the resistance entry (scaled by the firmware) is refused with a box and
// the operator can only cancel.
TEST_F(TesterKeyinTest, VersionOnlyFromTwoRepliesThatAgree) {
    const std::string identity = versionReply("4.30");
    const std::string body = identity.substr(0, identity.size() - 4);
    std::string crOnly; // its line ends CR alone, then the terminator
    for (const char c : body)
        if (c != '\n') crOnly += c;
    crOnly += "*0\r\n";
    const std::string lost3 = std::string(identity).erase(2, 1); // "4.0 E367 ..."
    const std::string v410 = versionReply("4.10");
    const std::string shortened = std::string(v410).erase(10, 18); // 38 characters
    const std::string shortLine = "OLD E367\r\n*0\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> replies; // one per writing of "V", the last repeated
        const char* firmwareLine;
        const char* command; // "" when the entry is refused
        int warnings = 0;    // "V" exchanges without "*0" CR LF: their own box
    };
    const Case cases[] = {
        {"identity", {identity}, "FirmWare : V 4.3\r", "Z51200"},
        {"short line", {shortLine}, "FirmWare : V 5\r", "Z51200"},
        {"4.10", {v410}, "FirmWare : V 4.1\r", "Z51.2"},
        {"silence", {""}, "FirmWare : V unknown\r", "", 2},
        {"bare terminator", {"*0\r\n"}, "FirmWare : V unknown\r", ""},
        {"cut", {identity.substr(0, 30)}, "FirmWare : V unknown\r", "", 2},
        // Free text after the version: two identity texts before one end, or
        // lines ended by CR alone, still start with the version.
        {"identity text twice", {body + identity}, "FirmWare : V 4.3\r", "Z51200"},
        {"repeated", {identity + identity}, "FirmWare : V unknown\r", ""},
        {"line noise before",
         {"\x01\xff"
          "12345" +
          identity},
         "FirmWare : V unknown\r",
         ""},
        {"NUL",
         {identity.substr(0, 3) + std::string(1, '\0') + identity.substr(4)},
         "FirmWare : V unknown\r",
         ""},
        {"CR-only", {crOnly}, "FirmWare : V 4.3\r", "Z51200"},
        {"long line without a version", {"ERR" + identity.substr(4)}, "FirmWare : V unknown\r", ""},
        {"short line, junk after", {shortLine + "X"}, "FirmWare : V unknown\r", ""},
        // A byte lost in either reply: the two disagree. "4.0" would send
        // Z51.2, a 4.10 identity shortened to a short line the default's Z51200.
        {"the 3 of 4.30 lost in the first", {lost3, identity}, "FirmWare : V unknown\r", ""},
        {"the 3 of 4.30 lost in the second", {identity, lost3}, "FirmWare : V unknown\r", ""},
        {"4.10 shortened in the first", {shortened, v410}, "FirmWare : V unknown\r", ""},
        {"4.10 shortened in the second", {v410, shortened}, "FirmWare : V unknown\r", ""},
        {"two short lines that differ",
         {shortLine, "OLD E36\r\n*0\r\n"},
         "FirmWare : V unknown\r",
         ""},
        // "4" + "4.30 ..." would read 44.3: a reply joined from two attempts
        // is no version, nor is the whole one after it (it may hold the late
        // rest of the first).
        {"first cut in the version, then whole", {"4", identity}, "FirmWare : V unknown\r", ""},
        {"second cut in the version, then whole",
         {identity, "4", identity},
         "FirmWare : V unknown\r",
         ""},
        // A second reply not read whole that repeats the whole first one: the
        // first is read.
        {"second after a silent attempt", {identity, "", identity}, "FirmWare : V 4.3\r", "Z51200"},
        {"second without its end, copies of the first",
         {identity, body},
         "FirmWare : V 4.3\r",
         "Z51200",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare("0.05", "");
        port.responder = [&c, asked = std::size_t{0}](const std::string& command) mutable {
            if (command != "V") return FakeSerialPort::Pieces{{"*0\r\n"}};
            return FakeSerialPort::Pieces{{c.replies[std::min(asked++, c.replies.size() - 1)]}};
        };
        KeyinRun r(form, port, clock);
        form.script = {"type 0.0512", "click OK", "click Cancel"};
        // The exchanges' own warnings come first, then the refusal and Yes.
        form.answers =
            std::deque<BoxAnswer>(static_cast<std::size_t>(c.warnings) + 1, BoxAnswer::OK);
        form.answers.push_back(BoxAnswer::Yes);
        port.written.clear();
        form.boxes.clear();
        EXPECT_THROW(runKeyin(r, form), ProgramExit);
        EXPECT_EQ(form.log, c.firmwareLine);
        HostRecord record;
        readHostRecord(record);
        std::vector<std::string> zs;
        for (const std::string& command : port.commands())
            if (command.starts_with("Z")) zs.push_back(command);
        if (*c.command) {
            EXPECT_EQ(zs, std::vector<std::string>{c.command});
            EXPECT_EQ(record.working.resultText, "0.0512");
            EXPECT_EQ(form.boxes.size(), static_cast<std::size_t>(c.warnings));
            continue;
        }
        EXPECT_TRUE(zs.empty());
        ASSERT_EQ(form.boxes.size(), static_cast<std::size_t>(c.warnings) + 2);
        const auto& refused = form.boxes[form.boxes.size() - 2];
        EXPECT_EQ(refused.title, "Reading Calibrator Version");
        EXPECT_EQ(refused.text, "Could not determine calibrator version!");
        EXPECT_EQ(refused.icon, BoxIcon::Exclamation);
        EXPECT_EQ(form.boxes.back().title, "Abort Calibration of This Value");
        EXPECT_EQ(record.working.resultText, "");
    }
}

TEST_F(TesterKeyinTest, RefusedEntriesKeepTheWindowAndCancelAsks) {
    prepare("0.05", versionReply("4.30"));
    form.answers = {BoxAnswer::OK, BoxAnswer::OK, BoxAnswer::OK, BoxAnswer::No, BoxAnswer::Yes};
    // 1E15 ohms would be sent in millionths as 1E+21: refused as out of range.
    const HostRecord record = runWith({"type 0.02", "click OK", "type 1E400", "click OK",
                                       "type 1E15", "click OK", "click Cancel", "click Cancel"});
    ASSERT_EQ(form.boxes.size(), 5u);
    EXPECT_EQ(form.boxes[0].title, "Value Out of Range");
    EXPECT_EQ(form.boxes[1].title, "Cal Factor Calculation Error");
    EXPECT_EQ(form.boxes[2].title, "Value Out of Range");
    EXPECT_EQ(form.boxes[3].title, "Abort Calibration of This Value");
    EXPECT_EQ(port.commands(), (std::vector<std::string>{"V", "V"}));
    EXPECT_EQ(record.working.resultText, "");
    EXPECT_EQ(record.working.reading, "host reading");
    EXPECT_EQ(record.restartFlag, -1);
    EXPECT_EQ(record.rerunCountOut, 0);
}

TEST_F(TesterKeyinTest, ClosedWindowWritesNothingAndUnacceptedReplyWarns) {
    prepare("0.05", versionReply("4.30"));
    const std::string before = readFile("ExtCtrl.dat");
    // Closing the window is different from Cancel: no question is asked and the record is not
    // written at all.
    form.script = {"close"};
    EXPECT_THROW(runKeyin(run, form), ProgramExit);
    EXPECT_EQ(readFile("ExtCtrl.dat"), before);

    // "E9" comes without the terminator, so "Z" is tried five times and the warning text holds all
    // five replies joined.
    port.answerPrefix("Z", "E9\r\n");
    form.script = {"type 0.0512", "click OK"};
    form.events.clear();
    EXPECT_THROW(runKeyin(run, form), ProgramExit);
    ASSERT_EQ(form.boxes.size(), 1u);
    EXPECT_EQ(form.boxes[0].title, "K615 Series Not Adjusted");
    EXPECT_EQ(form.boxes[0].text,
              "The K615 Series was not successfully adjusted - \r\r"
              "Error(s) = \rE9\r\nE9\r\nE9\r\nE9\r\nE9\r\n\r\rPlease check the value and try "
              "again\ror click Cancel to abort.\r");
    EXPECT_NE(std::find(form.events.begin(), form.events.end(), "cursor wait"), form.events.end());
    HostRecord record;
    readHostRecord(record);
    // The value is stored even though the calibrator didn't accept it; the warning alone tells the
    // operator.
    EXPECT_EQ(record.working.resultText, "0.0512");
}

// Sets up the second program, which also needs a factor file. The record must be long enough to
// hold the two stems, and the file name is made from them: "UNIT" and "42" give UNIT-42.txt.
class IetrimWindow : public TesterDirectory {
protected:
    // The base SetUp has to run first: it changes to the temporary directory, into which both
    // files below are written by relative name.
    void SetUp() override {
        TesterDirectory::SetUp();
        HostRecord record;
        record.nominal = "0.05";
        record.FactorFileStem1 = "UNIT";
        record.FactorFileStem2 = "42";
        writeRecord(record, RecordFile::kWithFactorStems);
        FactorList factors{};
        writeFile("UNIT-42.txt", factorFileText(factors));
        port.responder = [](const std::string& command) {
            return FakeSerialPort::Pieces{{command == "V" ? versionReply("4.30") : "*0\r\n"}};
        };
    }
    FakeEntryWindow form = FakeEntryWindow({"MainDescLab", "CalDescLab"});
    IetrimRun run{form, port, clock};
};

TEST_F(IetrimWindow, LabelsEntryAndOkThroughTheWindow) {
    run.commandLine = "EBR 0.05";
    form.script = {"type 0.0512", "click OK"};
    EXPECT_THROW(runIetrim(run, form), ProgramExit);
    EXPECT_EQ(form.labels["MainDescLab"], "E367 Earth Bond Resistance Adjust");
    EXPECT_EQ(form.labels["CalDescLab"], "0.05 [42]");
    EXPECT_EQ(port.commands(), (std::vector<std::string>{"V", "V", "Z51200"}));
    // No pointer change in this program.
    EXPECT_EQ(std::count(form.events.begin(), form.events.end(), "cursor wait"), 0);
}

TEST_F(IetrimWindow, UnknownCodeLeavesTheLabelsAndClosingWritesNothing) {
    run.commandLine = "NOPE";
    // Taken before the run, so that closing the window can be shown to leave each byte as it was.
    const std::string before = readFile("ExtCtrl.dat");
    form.script = {"close"};
    EXPECT_THROW(runIetrim(run, form), ProgramExit);
    EXPECT_EQ(form.labels["MainDescLab"], "");
    EXPECT_EQ(readFile("ExtCtrl.dat"), before);
}

class PeekTest : public TesterDirectory {
protected:
    // Sets the firmware directly, so conversions and single readings can be tested without a "V"
    // exchange.
    PeekRun makeRun(float firmware) {
        PeekRun r(window, link, clock);
        r.firmware = firmware;
        return r;
    }
    CalibratorLink link{port, clock, &window, {.logWord = false}};
};

TEST_F(PeekTest, ConversionsByKindAndFirmware) {
    struct Case {
        const char* kind;
        float firmware;
        const char* reply;
        const char* expected;
    };
    const Case cases[] = {
        {"TripCurrent", 4.3f, "123456\r\n*0\r\n", "1.23456"},
        {"TripCurrent", 4.3f, "5\r\n*0\r\n", "0.00005"},
        {"TripCurrent", 4.3f, "0\r\n*0\r\n", "0.0"},
        {"Loop", 4.3f, "51200\r\n*0\r\n", "0.0512R"},
        {"BondRes", 4.1f, "51\r\n*0\r\n", "0.051R"},
        {"BondCurrent", 4.2f, "150000000\r\n*0\r\n", "150.000R"},
        // Just below 100 keeps four decimals, rounded up to 100.
        {"Loop", 4.2f, "99999999\r\n*0\r\n", "100.0000R"},
        // From 4.2 on only the first 12 characters count, what follows them
        // is not read; before, the whole reply as leadingNumber reads it
        // (blanks passed over).
        {"Loop", 4.3f, "   51200    7\r\n*0\r\n", "0.0512R"},
        {"Loop", 4.19f, "   51200    7\r\n*0\r\n", "512.007R"},
        {"Loop", 4.3f, "000000051200999\r\n*0\r\n", "0.0512R"},
        {"Loop", 4.3f, "0000000051200\r\n*0\r\n", "0.0051R"},
        {"Loop", 4.19f, "0000000051200\r\n*0\r\n", "51.200R"},
        {"TestVolt", 4.0f, "5000\r\n*0\r\n", "500.0"},
        {"TestVolt", 4.1f, "00000000500 1\r\n*0\r\n", "50.0"},
        {"TestVolt", 4.1f, "0000000050001\r\n*0\r\n", "500.0"},
        // Line ends and text after the number are free.
        {"TripCurrent", 4.3f, "123456*0\r\n", "1.23456"},
        {"TripCurrent", 4.3f, " 123456 A\nRANGE AUTO\n*0\r\n", "1.23456"},
        {"TripCurrent", 4.3f, "123456\r*0\r\n", "1.23456"},
        {"TripCurrent", 4.3f, "12 3456\r\n*0\r\n", "1.23456"},
        {"TripCurrent", 4.3f, "1E5\r\n*0\r\n", "1.0"},
        {"TripCurrent", 4.3f, "OK 5\r\n*0\r\n", ""},
        {"testvolt", 4.1f, "5000\r\n*0\r\n", "5000\r\n*0\r\n"},
        {"", 4.1f, "  2305\r\n*0\r\n", "  2305\r\n*0\r\n"},
    };
    for (const Case& c : cases) {
        PeekRun r = makeRun(c.firmware);
        EXPECT_EQ(convertReadback(r, c.kind, c.reply), c.expected) << c.kind << " " << c.reply;
    }
    PeekRun comma = makeRun(4.3f);
    comma.regional.decimalSeparator = ',';
    EXPECT_EQ(convertReadback(comma, "Loop", "51200\r\n*0\r\n"), "0,0512R");
}

// The voltage is one more reading, asked twice: the later one is used when
// the earlier reads the same (a digit lost in one of them leaves no other
// trace), after its first two characters.
TEST_F(PeekTest, VoltMeasureAsksTwiceMoreAndDropsTwoCharacters) {
    const struct {
        const char* third;
        const char* fourth;
        const char* value;
    } cases[] = {
        {"  2305\r\n*0\r\n", "  2305\r\n*0\r\n", "230.5V"},
        {"  2305\r\n*0\r\n", "  205\r\n*0\r\n", ""},
        {"  205\r\n*0\r\n", "  2305\r\n*0\r\n", ""},
        {"  23\x015\r\n*0\r\n", "  2305\r\n*0\r\n", ""},
    };
    for (const auto& c : cases) {
        FakeSerialPort fresh(clock);
        int asked = 0;
        fresh.responder = [&](const std::string&) {
            ++asked;
            return FakeSerialPort::Pieces{{asked < 3    ? "  9999\r\n*0\r\n"
                                           : asked == 3 ? c.third
                                                        : c.fourth}};
        };
        CalibratorLink freshLink(fresh, clock, &window, {.logWord = false});
        PeekRun r(window, freshLink, clock);
        r.firmware = 4.3f;
        window.log.clear();
        EXPECT_EQ(readTesterValue(r, "VoltMeasure"), c.value) << c.fourth;
        EXPECT_EQ(fresh.commands(), (std::vector<std::string>{"T", "T", "T", "T"}));
        EXPECT_EQ(window.log, "Reading from E367...\r\r");
    }
}

TEST_F(PeekTest, WholeRunWritesTheValueOrNoReadback) {
    const std::string identity = versionReply("4.30");
    const std::vector<std::string> tenV(10, "V");
    const std::string lost3 = std::string(identity).erase(2, 1); // "4.0 E367 ..."
    std::string nulReadback = "  123456\r\n*0\r\n";
    nulReadback[4] = '\0';
    struct Case {
        const char* name;
        const char* kind;
        std::vector<std::string> vReplies; // one per writing of "V", the last repeated
        std::vector<std::string> tReplies; // one per "T", the last repeated; {} for silence
        std::vector<std::string> commands;
        const char* resultText;
        const char* log;
    };
    const Case cases[] = {
        {"good",
         "Loop",
         {identity},
         {"  51200\r\n*0\r\n"},
         {"V", "V", "T", "T"},
         "0.0512R",
         "FirmWare : V 4.3\rReading from E367...\r\rValue = 0.0512R\r\r"
         "Passing value to Quillon..."},
        {"other kind: the reply itself",
         "",
         {identity},
         {"  -2.5\r\n*0\r\n"},
         {"V", "V", "T", "T"},
         "-2.5\r\n*0\r\n", // as the record reads back, leading blanks trimmed
         nullptr},
        {"VoltMeasure",
         "VoltMeasure",
         {identity},
         {"  9999\r\n*0\r\n", "  9999\r\n*0\r\n", "  2305\r\n*0\r\n"},
         {"V", "V", "T", "T", "T", "T"},
         "230.5V",
         nullptr},
        {"silence",
         "Loop",
         {identity},
         {},
         {"V", "V", "T", "T", "T", "T", "T"},
         "",
         "FirmWare : V 4.3\rReading from E367...\r\r*** NO READBACK ***"},
        // Damaged readbacks take the no-readback road.
        {"no terminator: five attempts joined",
         "TripCurrent",
         {identity},
         {"  123456\r\n"},
         {"V", "V", "T", "T", "T", "T", "T"},
         "",
         nullptr},
        // Blanks before the number, line ends and more lines are free.
        {"no blanks",
         "TripCurrent",
         {identity},
         {"123456\r\n*0\r\n"},
         {"V", "V", "T", "T"},
         "1.23456",
         nullptr},
        {"one blank",
         "TripCurrent",
         {identity},
         {" 123456\r\n*0\r\n"},
         {"V", "V", "T", "T"},
         "1.23456",
         nullptr},
        {"junk before",
         "TripCurrent",
         {identity},
         {"x  123456\r\n*0\r\n"},
         {"V", "V", "T", "T"},
         "",
         nullptr},
        {"exponent",
         "TripCurrent",
         {identity},
         {"  1E5\r\n*0\r\n"},
         {"V", "V", "T", "T"},
         "1.0",
         nullptr},
        // Blanks are passed over wherever they stand.
        {"two numbers",
         "TripCurrent",
         {identity},
         {"  12 34\r\n*0\r\n"},
         {"V", "V", "T", "T"},
         "0.01234",
         nullptr},
        {"two lines",
         "TripCurrent",
         {identity},
         {"  12\r\n  34\r\n*0\r\n"},
         {"V", "V", "T", "T"},
         "0.00012",
         nullptr},
        {"NUL", "TripCurrent", {identity}, {nulReadback}, {"V", "V", "T", "T"}, "", nullptr},
        {"CR only",
         "TripCurrent",
         {identity},
         {"  123456\r*0\r\n"},
         {"V", "V", "T", "T"},
         "1.23456",
         nullptr},
        {"repeated",
         "TripCurrent",
         {identity},
         {"  123456\r\n*0\r\n  123456\r\n*0\r\n"},
         {"V", "V", "T", "T"},
         "",
         nullptr},
        // Any other kind passes a whole reply on as it came.
        {"other kind, text",
         "",
         {identity},
         {"  abc\r\n*0\r\n"},
         {"V", "V", "T", "T"},
         "abc\r\n*0\r\n",
         nullptr},
        {"other kind, NUL", "", {identity}, {nulReadback}, {"V", "V", "T", "T"}, "", nullptr},
        {"VoltMeasure, other leading characters",
         "VoltMeasure",
         {identity},
         {"  9999\r\n*0\r\n", "  9999\r\n*0\r\n", "X:2305\r\n*0\r\n"},
         {"V", "V", "T", "T", "T", "T"},
         "230.5V",
         nullptr},
        // Dropping two characters would cut the number.
        {"VoltMeasure, no leading characters",
         "VoltMeasure",
         {identity},
         {"  9999\r\n*0\r\n", "  9999\r\n*0\r\n", "2305\r\n*0\r\n"},
         {"V", "V", "T", "T", "T", "T"},
         "",
         nullptr},
        // An unknown firmware: nothing whose conversion depends on it is asked.
        {"V silent",
         "Loop",
         {""},
         {"  51200\r\n*0\r\n"},
         tenV,
         "",
         "FirmWare : V unknown\r*** NO READBACK ***"},
        // The version from a "V" that lost a byte would read 51200 as
        // 51.200R.
        {"V: the 3 of 4.30 lost in the second",
         "Loop",
         {identity, lost3},
         {"  51200\r\n*0\r\n"},
         {"V", "V"},
         "",
         "FirmWare : V unknown\r*** NO READBACK ***"},
        // The two "T" must read the same number for the kind: a digit changed
        // or lost in either is no readback.
        {"T: a digit changed in the second",
         "Loop",
         {identity},
         {"  51200\r\n*0\r\n", "  51300\r\n*0\r\n"},
         {"V", "V", "T", "T"},
         "",
         nullptr},
        {"T: a digit lost in the first",
         "Loop",
         {identity},
         {"  5120\r\n*0\r\n", "  51200\r\n*0\r\n"},
         {"V", "V", "T", "T"},
         "",
         nullptr},
        {"T: a first that does not read",
         "TripCurrent",
         {identity},
         {"x  123456\r\n*0\r\n", "  123456\r\n*0\r\n"},
         {"V", "V", "T", "T"},
         "",
         nullptr},
        {"T: the same number written otherwise",
         "Loop",
         {identity},
         {"  51200\r\n*0\r\n", " 051200\r\n*0\r\n"},
         {"V", "V", "T", "T"},
         "0.0512R",
         nullptr},
        {"T: VoltMeasure, the first two differ",
         "VoltMeasure",
         {identity},
         {"  2305\r\n*0\r\n", "  2306\r\n*0\r\n", "  2305\r\n*0\r\n"},
         {"V", "V", "T", "T"},
         "",
         nullptr},
        {"T: other kind, the texts differ",
         "",
         {identity},
         {"  abc\r\n*0\r\n", "  abd\r\n*0\r\n"},
         {"V", "V", "T", "T"},
         "",
         nullptr},
        {"V junk",
         "Loop",
         {"ERR" + identity.substr(4)},
         {"  51200\r\n*0\r\n"},
         {"V", "V"},
         "",
         "FirmWare : V unknown\r*** NO READBACK ***"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostRecord record;
        record.resultText = "host";
        record.restartFlag = 5;
        record.rerunCountOut = 3;
        record.serialPort = "COM12";
        writeRecord(record, RecordFile::kStandard);
        FakeSerialPort fresh(clock);
        std::size_t asked = 0, versions = 0;
        fresh.responder = [&](const std::string& command) {
            if (command == "V")
                return FakeSerialPort::Pieces{
                    {c.vReplies[std::min(versions++, c.vReplies.size() - 1)]}};
            if (c.tReplies.empty()) return FakeSerialPort::Pieces{};
            const std::string& reply = c.tReplies[std::min(asked++, c.tReplies.size() - 1)];
            return FakeSerialPort::Pieces{{reply}};
        };
        CalibratorLink freshLink(fresh, clock, &window, {.logWord = false});
        PeekRun r(window, freshLink, clock);
        r.commandLine = c.kind;
        const double start = clock.now();
        EXPECT_THROW(runIepeek(r), ProgramExit);
        EXPECT_GT(clock.now() - start, 1.0);
        EXPECT_EQ(fresh.commands(), c.commands);
        EXPECT_EQ(fresh.portNumber(), 12); // COM12 is port 12, never port 2
        HostRecord after;
        readHostRecord(after);
        EXPECT_EQ(after.working.resultText, std::string(c.resultText).substr(0, 20));
        EXPECT_EQ(after.restartFlag, 0);
        EXPECT_EQ(after.rerunCountOut, 0);
        if (c.log) {
            EXPECT_EQ(window.log, c.log);
        } else if (!*c.resultText) {
            EXPECT_TRUE(window.log.ends_with("*** NO READBACK ***")) << window.log;
        }
    }
}

// There are three outcomes: a version from the front of an identity, the default for a whole short
// line or for version 0, and nullopt when the reply proves nothing. The callers treat the last two
// differently, since an unknown firmware stops conversions and the default doesn't.
TEST(FirmwareFromReply, VersionInFrontOrTheDefault) {
    const std::string identity = " E367 INSTALLATION TESTER CALIBRATOR SN 000000\r\n*0\r\n";
    EXPECT_EQ(firmwareFromReply("4.30" + identity), 4.3f);
    EXPECT_EQ(firmwareFromReply("4.10" + identity), 4.1f);
    EXPECT_EQ(firmwareFromReply("10.2" + identity), 10.2f);
    // Version 0 would scale resistances a thousand times too small.
    EXPECT_EQ(firmwareFromReply("0.00" + identity), kDefaultFirmware);
    EXPECT_EQ(firmwareFromReply("SHORT\r\n*0\r\n"), kDefaultFirmware);
    // Line noise longer than an identity carries no version.
    std::string noise;
    // Bytes 0 to 199 with 13 replaced by 14, so the noise holds no CR; it is too long for a short
    // line and has no version in front.
    for (int i = 0; i < 200; ++i)
        noise += static_cast<char>(i == 13 ? 14 : i);
    EXPECT_EQ(firmwareFromReply(noise), std::nullopt);
    EXPECT_EQ(firmwareFromReply(""), std::nullopt);
    const Regional regional{.decimalSeparator = ','};
    // The trailing zero of "4.30" is lost, because the version is kept as a number and not as
    // text.
    EXPECT_EQ(firmwareText(4.3f, regional), "4,3");
    EXPECT_EQ(firmwareText(std::nullopt, regional), "unknown");
}

TEST(FormatNumber, OptionalDecimalsAfterTheRequiredOnes) {
    // A "0" after the point is a required decimal and a "#" one shown only when needed: 1.5 stays
    // "1.5", and 1.2345678 is rounded to the six places the pattern offers. The pattern is written
    // with a point even when the result gets a comma.
    EXPECT_EQ(formatNumber(1.5, "##0.0#####", '.'), "1.5");
    EXPECT_EQ(formatNumber(1.2345678, "##0.0#####", '.'), "1.234568");
    EXPECT_EQ(formatNumber(-2, "###0.0", ','), "-2,0");
    EXPECT_EQ(formatNumber(0.05, "##0.000", '.'), "0.050");
}

} // namespace
} // namespace caltrim::tester
