// SPDX-License-Identifier: GPL-3.0-or-later
// The pure pieces of the automation interface: script lines, JSON escaping,
// Windows-1252 conversion, the transcript file and the command line.
#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "platform/operator_script.h"
#include "platform/program.h"
#include "platform/transcript.h"
#include "system/text_encoding.h"

#include "file_lines.h"

namespace caltrim {
namespace {

// Checks the automation helpers against exact expected text: operator script lines, JSON escaping,
// Windows-1252 conversion, transcript events, the joined command line and the filter for toolkit
// messages. The tests share no fixture; each builds its own input. The transcript test brings
// conversion and escaping together, since a Windows-1252 byte goes in and UTF-8 inside a JSON
// string must come out. The last test changes the process-wide message handler and has to put the
// default back.
TEST(OperatorScript, ReadsLinesSkippingBlankAndCommentLines) {
    // Mixes CRLF and LF endings on purpose. The comment, the empty line and the line of blanks
    // yield nothing, which leaves 14 entries.
    std::istringstream in("# answers for one run\r\n"
                          "\n"
                          "   \n"
                          "type  1.5 \r\n"
                          "OK\n"
                          "  Yes  \n"
                          "No\nRetry\nCancel\n"
                          "click OK\nclick Cancel\nkey Enter\nclose\n"
                          "type\n"
                          "ok\n"
                          "click Yes\n"
                          "typed 3\n");
    const std::vector<ScriptLine> lines = readOperatorScript(in);
    struct Expected {
        ScriptAction action;
        // Means something for Answer rows only; the other rows carry OK as a filler.
        BoxAnswer answer;
        std::string text;
    };
    // The last three rows pin the strictness of the reader: "ok" fails on its case, "click Yes"
    // names no known click, and "typed 3" must not pass as "type" with a text.
    const std::vector<Expected> expected = {
        {ScriptAction::Type, BoxAnswer::OK, " 1.5 "}, // blanks after "type " kept
        {ScriptAction::Answer, BoxAnswer::OK, ""},
        {ScriptAction::Answer, BoxAnswer::Yes, ""},
        {ScriptAction::Answer, BoxAnswer::No, ""},
        {ScriptAction::Answer, BoxAnswer::Retry, ""},
        {ScriptAction::Answer, BoxAnswer::Cancel, ""},
        {ScriptAction::ClickOK, BoxAnswer::OK, ""},
        {ScriptAction::ClickCancel, BoxAnswer::OK, ""},
        {ScriptAction::KeyEnter, BoxAnswer::OK, ""},
        {ScriptAction::Close, BoxAnswer::OK, ""},
        {ScriptAction::Type, BoxAnswer::OK, ""},
        {ScriptAction::Unknown, BoxAnswer::OK, ""},
        {ScriptAction::Unknown, BoxAnswer::OK, ""},
        {ScriptAction::Unknown, BoxAnswer::OK, ""},
    };
    // Has to be an ASSERT: the loop indexes expected by the size of lines and would run past its
    // end if more lines came back.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].line);
        EXPECT_EQ(lines[i].action, expected[i].action);
        if (expected[i].action == ScriptAction::Answer) {
            EXPECT_EQ(lines[i].answer, expected[i].answer);
        }
        EXPECT_EQ(lines[i].text, expected[i].text);
    }
    // The raw line keeps both inner blanks and the trailing one; only the carriage return is gone.
    // In text, the first blank after "type" is dropped as the separator.
    EXPECT_EQ(lines.front().line, "type  1.5 ");
}

TEST(OperatorScript, AMissingFileHasNoLines) {
    // A missing file must not throw; it acts as a script that is already used up.
    OperatorScript script = OperatorScript::fromFile("/nonexistent/operator.txt");
    EXPECT_FALSE(script.next().has_value());
}

TEST(JsonString, EscapesQuotesBackslashesAndEveryControlCharacter) {
    // The control character case passes its length of 4 because the literal starts with a null
    // byte and would otherwise become an empty string. DEL is escaped along with the controls
    // below 0x20, and the invalid byte 0xff turns into U+FFFD.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"Firmware = 10.2\r\rEnd\n\t", R"("Firmware = 10.2\r\rEnd\n\t")"},
        {std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
        {"\xc2\x85\xc2\xa0", "\"\\u0085\xc2\xa0\""}, // C1 control escaped, NBSP kept
        {"\xe2\x82\xac", "\"\xe2\x82\xac\""},        // the euro sign as it is
        {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(jsonString(input), expected) << input;
}

TEST(TextEncoding, Windows1252ConvertsBothWays) {
    EXPECT_EQ(utf8FromWindows1252("10\xb5V"), "10\xc2\xb5V"); // micro sign
    EXPECT_EQ(utf8FromWindows1252("\x80"), "\xe2\x82\xac");   // euro sign
    // Windows-1252 assigns no character to 0x81, so it maps to the control U+0081, while 0x9f is a
    // real letter, U+0178.
    EXPECT_EQ(utf8FromWindows1252("\x81\x9f"), "\xc2\x81\xc5\xb8");
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // The round trip over all 256 byte values holds only if no two bytes share a code point, the
    // unassigned ones included.
    EXPECT_EQ(windows1252FromUtf8(utf8FromWindows1252(all)), all);
    // Replacement goes by character, not by byte: the two bytes of omega give one question mark,
    // and the stray 0xff gives another.
    EXPECT_EQ(windows1252FromUtf8("\xce\xa9 \xff"), "? ?"); // no omega; invalid byte
}

TEST(Transcript, AppendsOneFlushedObjectPerEventWithFieldsInOrder) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("transcript.jsonl").toStdString();
    // The temporary stream closes at the end of this statement, so the line is on disk before the
    // transcript opens. Finding it first in the result shows that the file is appended to, not
    // truncated.
    std::ofstream(path) << "{\"event\":\"earlier\"}\n";
    Transcript transcript(path);
    transcript.caption("MainForm", "K615/K819 AC Calibration : V7.2 [COM1]");
    // The micro sign goes in as the single byte 0xb5 and is expected as the UTF-8 pair c2 b5, with
    // both carriage returns escaped.
    transcript.status("Reading = 10\xb5V : 5% Spec.\r\r");
    transcript.text("MainForm", "UnitLab", "mH");
    transcript.show("SerialForm");
    transcript.hide("SerialForm");
    transcript.box("E367 Not Adjusted", "Error(s) = \r\"*1\"", BoxIcon::Exclamation, BoxButtons::OK,
                   BoxAnswer::OK);
    transcript.beep();
    transcript.cursor("MainForm", true);
    transcript.cursor("MainForm", false);
    transcript.operatorLine("type  12.5");
    transcript.stuck("message box \"x\" [OK]");
    transcript.exit(3);
    // Read while the transcript is still open: every line is in the file.
    EXPECT_EQ(
        fileLines(path),
        (std::vector<std::string>{
            R"({"event":"earlier"})",
            R"({"event":"caption","window":"MainForm","text":"K615/K819 AC Calibration : V7.2 [COM1]"})",
            "{\"event\":\"status\",\"text\":\"Reading = 10\xc2\xb5V : 5% Spec.\\r\\r\"}",
            R"({"event":"text","window":"MainForm","control":"UnitLab","text":"mH"})",
            R"({"event":"show","window":"SerialForm"})",
            R"({"event":"hide","window":"SerialForm"})",
            R"({"event":"box","title":"E367 Not Adjusted","text":"Error(s) = \r\"*1\"","icon":"exclamation","buttons":"OK","answer":"OK"})",
            R"({"event":"beep"})",
            R"({"event":"cursor","window":"MainForm","shape":"wait"})",
            R"({"event":"cursor","window":"MainForm","shape":"default"})",
            R"({"event":"operator","line":"type  12.5"})",
            R"({"event":"stuck","waiting_for":"message box \"x\" [OK]"})",
            R"({"event":"exit","code":3})",
        }));
}

TEST(CommandLine, IsTheArgumentsJoinedBySingleBlanks) {
    // The first element is the program name and is left out. Separate and quoted arguments give
    // the same text, so the program cannot tell them apart.
    const char* separate[] = {"ietrim", "EBR", "0.05"};
    const char* quoted[] = {"ietrim", "EBR 0.05"};
    const char* none[] = {"ietrim"};
    EXPECT_EQ(joinedCommandLine(3, separate), "EBR 0.05");
    EXPECT_EQ(joinedCommandLine(2, quoted), "EBR 0.05");
    EXPECT_EQ(joinedCommandLine(1, none), "");
}

// The toolkit's notes about a missing runtime folder and a platform without
// windows stay off standard error; other warnings, its own included, show.
TEST(ToolkitNotes, AreKeptOffStandardErrorAndRealWarningsShow) {
    // Logging rules from the environment could silence the warnings this test expects to see.
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES")) GTEST_SKIP() << "QT_LOGGING_RULES is set";
    quietToolkitNotes();
    ::testing::internal::CaptureStderr();
    qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-x'");
    qWarning("This plugin does not support raise()");
    qWarning("QSerialPort: cannot open the device");
    // Same text as the suppressed warning but at critical level, so the filter has to look at the
    // severity as well as the words.
    qCritical("This plugin does not support raise()");
    const std::string shown = ::testing::internal::GetCapturedStderr();
    // A null handler restores Qt's default, so the filter does not stay active for later tests in
    // this process.
    qInstallMessageHandler(nullptr);
    EXPECT_EQ(shown.find("XDG_RUNTIME_DIR"), std::string::npos) << shown;
    EXPECT_NE(shown.find("QSerialPort: cannot open the device"), std::string::npos) << shown;
    // Only the warnings are notes.
    EXPECT_NE(shown.find("does not support raise()"), std::string::npos) << shown;
    // Equal first and last positions mean the text occurs once: the critical message came through
    // and the warning did not. The check above rules out that both searches found nothing.
    EXPECT_EQ(shown.find("does not support raise()"), shown.rfind("does not support raise()"))
        << shown;
}

} // namespace
} // namespace caltrim
