// The tester adjust utility: the function table, OK and Cancel, the resistance
// entry, and the factor file with its download, against a fake E367.
#include "tester/ietrim.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "core/regular_file.h"
#include "tester/factor_file.h"
#include "tests/unit/tester_fixture.h"

namespace caltrim::tester {
namespace {

constexpr const char* kFactorFile = "UNIT-42.txt";

// 140 factor texts "1001" ... "1140".
FactorList numberedFactors() {
    FactorList factors{};
    for (int n = 1; n <= kFactorSlots; ++n)
        factors[n] = std::to_string(1000 + n);
    return factors;
}

// The temporary files a save of the factor file leaves beside it.
std::vector<std::string> temporaries() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (entry.path().filename().string().starts_with("." + std::string(kFactorFile) + "."))
            names.push_back(entry.path().filename().string());
    return names;
}

// A "U" reply as the E367 gives it: per slot a letter, three digits, a blank,
// the factor text and CR LF; then "*0" CR LF.
std::string downloadReply(const FactorList& factors, int slots = kFactorSlots) {
    std::string reply;
    for (int n = 1; n <= slots; ++n) {
        char head[8];
        std::snprintf(head, sizeof head, "%c%03d ", 'A' + (n - 1) / 20, n);
        reply += head + factors[n] + "\r\n";
    }
    return reply + "*0\r\n";
}

class Ietrim : public TesterDirectory {
protected:
    void prepare(const std::string& commandLine, const std::string& nominal,
                 const std::string& firmware = "4.30", const std::string& serialPort = "COM1") {
        HostRecord record;
        record.nominal = nominal;
        record.resultText = "host text";
        record.restartFlag = 5;
        record.rerunCountOut = 7;
        record.serialPort = serialPort;
        record.FactorFileStem1 = "UNIT";
        record.FactorFileStem2 = "42";
        writeRecord(record, RecordFile::kWithFactorStems);
        writeFile(kFactorFile, factorFileText(numberedFactors()));
        versionText = firmware.empty() ? "SHORT\r\n*0\r\n" : versionReply(firmware);
        port.responder = [this](const std::string& command) {
            return FakeSerialPort::Pieces{{command == "V" ? versionText : "*0\r\n"}};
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
        try {
            okClick(run, entry);
        } catch (const ProgramExit&) {
            return true;
        }
        return false;
    }
    HostRecord recordNow() {
        HostRecord record;
        readHostRecord(record, kIetrimRecord);
        return record;
    }
    FactorList factorsNow() { return readFactorFileText(readFile(kFactorFile)); }

    IetrimRun run{window, port, clock};
    std::string versionText;
};

TEST_F(Ietrim, WindowFromTheFunctionTable) {
    struct Case {
        const char* commandLine;
        const char* nominal;
        const char* mainDescription;
        const char* calDescription;
        const char* entry;
    };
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
        port.written.clear();
        ASSERT_TRUE(ok(c.entry)) << c.commandLine;
        std::vector<std::string> expected;
        if (*c.command) expected.push_back(c.command);
        EXPECT_EQ(port.commands(), expected) << c.commandLine;
        FactorList factors = numberedFactors();
        if (c.slot != 0) factors[c.slot] = c.stored;
        EXPECT_EQ(factorsNow(), factors) << c.commandLine;
        const HostRecord record = recordNow();
        EXPECT_EQ(record.working.resultText, c.resultText) << c.commandLine;
        EXPECT_EQ(record.restartFlag, -1);
        EXPECT_EQ(record.rerunCountOut, 0);
        EXPECT_EQ(record.working.FactorFileStem1, "UNIT");
        EXPECT_TRUE(window.boxes.empty()) << c.commandLine;
    }
}

TEST_F(Ietrim, RefusedEntriesKeepTheWindowOpenAndWriteNothing) {
    struct Case {
        const char* commandLine;
        const char* entry;
        const char* boxTitle;
    };
    const Case cases[] = {
        {"EBR 0.05", "0.02", "Value Out of Range"}, // exactly 40 %
        {"LOOP_R 0.05", "-1", "Value Out of Range"},
        {"EBR 0.05", "1E400", "Cal Factor Calculation Error"},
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
    EXPECT_EQ(window.boxes[0].text, "The value entered contains a double quote (\").\r"
                                    "Please enter the value without quotes.");
    // A good entry afterwards still goes through.
    EXPECT_TRUE(ok("12"));
    EXPECT_EQ(port.commands(), std::vector<std::string>{"Z12"});
}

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

TEST_F(Ietrim, UnacceptedReplyWarnsAndStillStores) {
    prepare("AUTOLOOP", "");
    port.answerPrefix("Z", "ERR 5\r\n");
    open();
    EXPECT_TRUE(ok("77"));
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].title, "E367 Not Adjusted");
    EXPECT_EQ(port.commands().size(), 6u); // V and five attempts
    EXPECT_EQ(factorsNow()[121], "77");
}

TEST_F(Ietrim, CancelAsksAndOnYesWritesRestartZero) {
    prepare("EBR 0.05", "0.05");
    open();
    const std::string recordBefore = readFile("ExtCtrl.dat");
    const std::string fileBefore = readFile(kFactorFile);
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

TEST_F(Ietrim, PortFromTheLastCharacterOfTheField) {
    const std::pair<const char*, int> cases[] = {
        {"COM12", 2}, {"COM3", 3}, {"PORT3", 1}, {"", 1}, {"COM0", 1}};
    for (const auto& [field, number] : cases) {
        FakeSerialPort fresh(clock);
        IetrimRun r(window, fresh, clock);
        prepare("EBR 1", "1", "4.30", field);
        readHostRecord(r.record, kIetrimRecord);
        startIetrim(r);
        EXPECT_EQ(fresh.portNumber(), number) << field;
    }
}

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
    text.erase(text.rfind("\"140\""));
    writeFile(kFactorFile, text);
    EXPECT_THROW(loadIetrimWindow(run), ProgramExit);
    ASSERT_EQ(window.boxes.size(), 2u);
    EXPECT_EQ(window.boxes[1].title, "Error Loading Data File");
    EXPECT_EQ(window.boxes[1].text,
              "The following error occurred while loading cal factor file :\r\r"
              "Error 62 : Input past end of file\r\rClick OK to close adjust program");
    EXPECT_EQ(readFile("ExtCtrl.dat"), recordBefore);
}

// A FIFO nobody writes or a folder at the factor file's name: refused at once
// (a blocking open would hang here), the load error box, no record written.
TEST_F(Ietrim, FactorFileThatIsNotRegularTakesTheLoadErrorRoad) {
    const auto makeFifo = [] { ASSERT_EQ(::mkfifo(kFactorFile, 0600), 0); };
    const auto makeFolder = [] { std::filesystem::create_directory(kFactorFile); };
    for (const auto& make : {std::function<void()>(makeFifo), std::function<void()>(makeFolder)}) {
        prepare("EBR 0.05", "0.05");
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
    std::filesystem::remove(kFactorFile);
    std::filesystem::create_directory(kFactorFile);
    try {
        okClick(run, "77");
        ADD_FAILURE() << "the program did not end";
    } catch (const ProgramExit& exit) {
        EXPECT_EQ(exit.code, 1);
    }
    EXPECT_EQ(port.commands(), (std::vector<std::string>{"V", "Z77"}));
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].icon, BoxIcon::Critical);
    EXPECT_EQ(window.boxes[0].title, window.title);
    EXPECT_EQ(window.boxes[0].text, "The cal factors could not be written to\r\r" +
                                        (std::filesystem::current_path() / kFactorFile).string() +
                                        "\r\r" + kNotRegularFile +
                                        "\r\rThe factor file was left as it was.");
    EXPECT_TRUE(std::filesystem::is_directory(kFactorFile));
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    const HostRecord record = recordNow();
    EXPECT_EQ(record.restartFlag, -1);
    EXPECT_EQ(record.rerunCountOut, 0);
}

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

TEST_F(Ietrim, UnsafeStemsAreRefusedBeforeAnyFileIsTouched) {
    const char* stems[] = {"../up", "a/b", "a\\b", "..", "x\ty"};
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
            EXPECT_EQ(port.commands(), std::vector<std::string>{"V"}) << stem;
            EXPECT_EQ(readFile("ExtCtrl.dat"), recordBefore);
        }
    }
    EXPECT_FALSE(unsafeStem("UNIT 7.1"));
    EXPECT_FALSE(unsafeStem(""));
}

TEST(DownloadReply, FieldsAreCutAtTheSeparatorsAndFiltered) {
    FactorList factors = numberedFactors();
    factors[3] = "-12.5";
    factors[4] = "+7";
    factors[5] = "1e3";
    DownloadedFactors got = parseDownloadReply(downloadReply(factors));
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.factors[1], "1001");
    EXPECT_EQ(got.factors[3], "125"); // point and sign dropped
    EXPECT_EQ(got.factors[4], "7");
    EXPECT_EQ(got.factors[5], "13"); // small letters dropped
    EXPECT_EQ(got.factors[140], "1140");

    // Fewer than four kept characters: kept whole. "*" opens a field too.
    got = parseDownloadReply("AB1*x9 1277*0\r\n");
    EXPECT_EQ(got.factors[1], "A");
    EXPECT_EQ(got.factors[2], "B1");
    EXPECT_EQ(got.factors[3], "77");
    EXPECT_EQ(got.factors[4], "0");
    EXPECT_EQ(got.factors[5], "");
    EXPECT_FALSE(got.complete);

    // 139 slots and the terminator: the terminator is the 140th field.
    got = parseDownloadReply(downloadReply(numberedFactors(), 139));
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.factors[140], "0");
    EXPECT_FALSE(parseDownloadReply("").complete);
}

TEST(FactorFileText, QuotedLinesAndSlotNumbersIgnoredOnReading) {
    FactorList factors = numberedFactors();
    factors[7] = "12345";
    factors[8] = "";
    const std::string text = factorFileText(factors);
    EXPECT_EQ(text.substr(0, 15), "\"1\",\"1001\"\r\n\"2\"");
    EXPECT_NE(text.find("\r\n\"7\",\"12345\"\r\n\"8\",\"\"\r\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\"140\",\"1140\"\r\n"));
    EXPECT_EQ(readFactorFileText(text), factors);

    std::string renumbered = text;
    renumbered.replace(0, 10, "\"9\",\"555\"");
    EXPECT_EQ(readFactorFileText(renumbered)[1], "555");
    // Unquoted items and LF line ends read too.
    std::string plain;
    for (int n = 1; n <= kFactorSlots; ++n)
        plain += std::to_string(n) + ", " + std::to_string(n * 2) + " \n";
    EXPECT_EQ(readFactorFileText(plain)[140], "280");
}

class FactorFileDownload : public Ietrim {
protected:
    void SetUp() override {
        Ietrim::SetUp();
        prepare("Download", "");
        std::filesystem::remove(kFactorFile);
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

TEST_F(FactorFileDownload, WholeReplyWritesTheFileAndEnds) {
    ASSERT_TRUE(isDownloadRun(run));
    FactorList factors = numberedFactors();
    factors[9] = "-3.25";
    port.answer("U", downloadReply(factors));
    const std::string recordBefore = readFile("ExtCtrl.dat");
    EXPECT_THROW(downloadFactors(run), ProgramExit);
    factors[9] = "325";
    EXPECT_EQ(factorsNow(), factors);
    EXPECT_EQ(port.commands(), std::vector<std::string>{"U"});
    EXPECT_EQ(boxTitles(), std::vector<std::string>{"Cal Factors Saved To Drive C"});
    EXPECT_EQ(window.boxes[0].text, "Cal factor stored to file :\r\r" +
                                        std::filesystem::current_path().string() + kFactorFile);
    EXPECT_EQ(window.events, (std::vector<std::string>{"show SerialForm", "hide SerialForm",
                                                       "box Cal Factors Saved To Drive C"}));
    EXPECT_EQ(readFile("ExtCtrl.dat"), recordBefore);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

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

TEST_F(FactorFileDownload, BrokenOrShortRepliesAskToRetry) {
    const std::string retryTitle = "Problem Receiving Calibration data";
    struct Case {
        std::string firstReply;
        BoxAnswer answer;
        std::vector<std::string> titles;
        std::vector<std::string> commands;
    };
    const std::string good = downloadReply(numberedFactors());
    const std::string unterminated = good.substr(0, good.size() - 4);
    const std::string shortReply = "A001 5\r\nA002 6\r\n*0\r\n";
    const Case cases[] = {
        // No terminator: the exchange's warning after five attempts, then the
        // question; Retry gets the whole reply (and the overwrite question).
        {unterminated,
         BoxAnswer::Retry,
         {"E367 Not Adjusted", retryTitle, "Download Cal Factors", "Cal Factors Saved To Drive C"},
         {"U", "U", "U", "U", "U", "U"}},
        {unterminated,
         BoxAnswer::Cancel,
         {"E367 Not Adjusted", retryTitle, "Cal Factors Saved To Drive C"},
         {"U", "U", "U", "U", "U"}},
        // Fewer than 140 fields: treated as not received correctly.
        {shortReply, BoxAnswer::Cancel, {retryTitle, "Cal Factors Saved To Drive C"}, {"U"}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(kFactorFile);
        window.boxes.clear();
        port.written.clear();
        FakeSerialPort::Pieces first{{c.firstReply}};
        int sent = 0;
        port.responder = [&](const std::string&) {
            const bool firstRound = c.firstReply == shortReply ? sent == 0 : sent < 5;
            ++sent;
            return firstRound ? first : FakeSerialPort::Pieces{{good}};
        };
        window.answers = {c.answer, BoxAnswer::Yes, BoxAnswer::OK};
        if (c.firstReply != shortReply) window.answers.push_front(BoxAnswer::OK);
        EXPECT_THROW(downloadFactors(run), ProgramExit);
        EXPECT_EQ(boxTitles(), c.titles);
        EXPECT_EQ(port.commands(), c.commands);
        const FactorList factors = factorsNow();
        if (c.answer == BoxAnswer::Retry) {
            EXPECT_EQ(factors, numberedFactors());
        } else if (c.firstReply == shortReply) {
            EXPECT_EQ(factors[1], "5");
            EXPECT_EQ(factors[3], "0");
            EXPECT_EQ(factors[4], "");
            EXPECT_EQ(factors[140], "");
        } else {
            EXPECT_EQ(factors[139], "1139"); // what arrived was written
        }
    }
    EXPECT_EQ(window.boxes[0].text,
              "Calibration data not received correctly -\r\r"
              "Do you want to re-attempt data download?\r\r"
              "Click Retry to re-attempt data download, or Cancel to continue without "
              "download data.");
    EXPECT_EQ(window.boxes[0].buttons, BoxButtons::RetryCancel);
}

TEST_F(Ietrim, KilledSaveLeavesTheOldFileWhole) {
    const std::string oldText = factorFileText(numberedFactors());
    writeFile(kFactorFile, oldText);
    FactorList changed = numberedFactors();
    changed[1] = "999";
    // The process dies after the new text is on the disk, before the rename.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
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
    EXPECT_EQ(readFile(leftBehind[0]), factorFileText(changed));

    // What is at the old fixed temporary name, or left by the dead process,
    // changes nothing.
    std::filesystem::create_directory(std::string(kFactorFile) + ".tmp");
    EXPECT_TRUE(replaceFile(kFactorFile, factorFileText(changed)).replaced);
    EXPECT_EQ(readFile(kFactorFile), factorFileText(changed));
    EXPECT_TRUE(std::filesystem::is_directory(std::string(kFactorFile) + ".tmp"));
    EXPECT_EQ(temporaries(), leftBehind);
}

} // namespace
} // namespace caltrim::tester
