// SPDX-License-Identifier: GPL-3.0-or-later
// Windows, boxes and the scripted operator on real widgets, offscreen.
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/host_record.h"
#include "platform/main_form.h"
#include "platform/message_box.h"
#include "platform/session.h"

#include "file_lines.h"
#include "test_session.h"

namespace caltrim {
namespace {

// Checks message boxes, the main form, the entry window and the ways a program ends, by comparing
// exact transcript lines as well as widget state. Tests that can return normally build a
// TestSession and real widgets in this process. Those in which the program itself ends go through
// runProbe, because an exit here would take the test runner down too. Both routes feed in operator
// lines and read JSON lines back in order. The layout built here serves several form tests, whose
// expected pixels are its numbers divided by 15: 5415 by 2205 becomes 361 by 147.
MainFormConfig acLayout() {
    MainFormConfig config;
    config.programTitle = "trim-ac";
    config.layout.width = 5415;
    config.layout.height = 2205;
    config.layout.storedCaption = "K615/K819 AC Adjust";
    // Left, top, width and height; at 15 units to the pixel this is the rectangle 127, 9, 227, 131
    // that the geometry check expects.
    config.layout.actionLab = {1905, 135, 3405, 1965};
    // In pixels the first picture covers rows 3 to 73 and the second starts at row 70, so they
    // overlap by four rows.
    config.layout.pictures = {{"Image1", Picture::CalibratorPanel, {15, 45, 1680, 1065}},
                              {"Image2", Picture::LeadSet, {90, 1050, 1680, 1065}}};
    config.layout.label2 = true;
    return config;
}

TEST(MessageBox, ScriptPressesTheButtonAndTheBoxIsTranscribed) {
    struct Case {
        std::string line;
        BoxIcon icon;
        BoxButtons buttons;
        BoxAnswer answer;
        std::string fields;
    };
    // The five rows use five different icons and five different answers, across three button sets.
    const std::vector<Case> cases = {
        {"Yes", BoxIcon::Question, BoxButtons::YesNo, BoxAnswer::Yes,
         R"("icon":"question","buttons":"YesNo","answer":"Yes")"},
        {"No", BoxIcon::Exclamation, BoxButtons::YesNo, BoxAnswer::No,
         R"("icon":"exclamation","buttons":"YesNo","answer":"No")"},
        {"Cancel", BoxIcon::Critical, BoxButtons::RetryCancel, BoxAnswer::Cancel,
         R"("icon":"critical","buttons":"RetryCancel","answer":"Cancel")"},
        {"Retry", BoxIcon::Information, BoxButtons::RetryCancel, BoxAnswer::Retry,
         R"("icon":"information","buttons":"RetryCancel","answer":"Retry")"},
        {"OK", BoxIcon::None, BoxButtons::OK, BoxAnswer::OK,
         R"("icon":"none","buttons":"OK","answer":"OK")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new session for each case keeps the transcript to the single box line, so the whole
        // file can be compared.
        TestSession run({c.line});
        // The byte 0x96 is an en dash in Windows-1252 but a control character in Latin-1, so the
        // title tells the two encodings apart.
        EXPECT_EQ(showMessageBox(run.session, nullptr, "Value 10\xb5H\rnot sent", "Title \x96 1",
                                 c.icon, c.buttons),
                  c.answer);
        // The transcript is UTF-8: byte b5 becomes c2 b5, 96 becomes e2 80 93, and the carriage
        // return is written as a JSON escape. The scripted answer shows up only in the answer
        // field, with no operator line of its own.
        EXPECT_EQ(run.transcript(),
                  std::vector<std::string>{"{\"event\":\"box\",\"title\":\"Title \xe2\x80\x93 1\","
                                           "\"text\":\"Value 10\xc2\xb5H\\rnot sent\"," +
                                           c.fields + "}"});
    }
}

// The probe program as a child process with a script; returns its exit code.
struct ProbeRun {
    // Stays -1 when the probe does not finish in time or crashes, which matches none of the exit
    // codes the tests expect.
    int exitCode = -1;
    std::vector<std::string> transcript;
    // Taken from the existence of the marker file; the open-port test reads the same flag as its
    // sign that the port was closed.
    bool continued = false; // the program went on after the wait
    // ExtCtrl.dat after the run, when the run had one.
    std::optional<HostRecord> record;
};

// Runs the probe in a scratch folder, with `record` as its ExtCtrl.dat when
// given; the probes keep no history.
ProbeRun runProbe(const std::string& mode, const std::string& script,
                  const std::optional<HostRecord>& record = std::nullopt) {
    // The folder is deleted on return, so everything a test needs has to be copied into ProbeRun
    // first.
    QTemporaryDir dir;
    const QString scriptPath = dir.filePath("operator.txt");
    // The unnamed stream is flushed and closed at the end of this statement, so the script is
    // complete on disk before the child starts.
    std::ofstream(scriptPath.toStdString(), std::ios::binary) << script;
    const RecordFile recordFile{dir.filePath("ExtCtrl.dat").toStdString()};
    if (record) writeHostRecord(*record, recordFile);
    // Starts from the inherited environment, so the child keeps the settings it needs to load and
    // run, and then overrides single variables.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("CALTRIM_OPERATOR", scriptPath);
    env.insert("CALTRIM_TRANSCRIPT", dir.filePath("transcript.jsonl"));
    env.insert("CALTRIM_HISTORY", "");
    env.insert("PROBE_MARKER", dir.filePath("marker"));
    QProcess probe;
    probe.setProcessEnvironment(env);
    // The record's path is in neither the argument nor the variables set above, so the working
    // folder is what ties the child to it.
    probe.setWorkingDirectory(dir.path());
    // The child's standard error appears in the test output, which helps when a probe fails.
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(CALTRIM_PLATFORM_PROBE, {QString::fromStdString(mode)});
    ProbeRun run;
    // Waits up to 60 seconds. On a failure the default result is returned; probe is declared after
    // dir and so destroyed first, which ends a child still running before its folder is removed.
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit) return run;
    run.exitCode = probe.exitCode();
    run.transcript = fileLines(dir.filePath("transcript.jsonl").toStdString());
    run.continued = QFile::exists(dir.filePath("marker"));
    // Read back only if one was written beforehand, so tests without a record see an empty
    // optional.
    if (record) {
        run.record.emplace();
        readHostRecord(*run.record, recordFile);
    }
    return run;
}

TEST(ScriptedOperator, ALineThatDoesNotFitOrNoLineLeftEndsTheRunStuck) {
    const std::string boxWait =
        R"({"event":"stuck","waiting_for":"message box \"Abort Calibration of This Value\" [Yes/No]"})";
    const std::string entryWait =
        R"({"event":"stuck","waiting_for":"window MainForm \"Entry\" [type, click OK, key Enter, close]"})";
    const std::string exit3 = R"({"event":"exit","code":3})";
    struct Case {
        std::string mode, script;
        std::vector<std::string> transcript;
    };
    // A line that does not fit is not skipped: in the second case "click OK" ends the run although
    // a fitting "Yes" follows. In the last case "type 5" fits and is recorded as an operator
    // event, then "click Cancel" fails because this window offers only OK, Enter, typing and
    // close.
    const std::vector<Case> cases = {
        {"box", "# nothing left\n", {boxWait, exit3}},
        {"box", "click OK\nYes\n", {boxWait, exit3}},
        {"box", "OK\n", {boxWait, exit3}},
        {"box", "type 5\n", {boxWait, exit3}},
        {"entry",
         "Yes\n",
         {R"({"event":"show","window":"MainForm"})",
          R"({"event":"caption","window":"MainForm","text":"Entry"})", entryWait, exit3}},
        {"entry",
         "type 5\nclick Cancel\n",
         {R"({"event":"show","window":"MainForm"})",
          R"({"event":"caption","window":"MainForm","text":"Entry"})",
          R"({"event":"operator","line":"type 5"})", entryWait, exit3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + ": " + c.script);
        const ProbeRun run = runProbe(c.mode, c.script);
        // The constant has to agree with the code 3 written in the expected exit event.
        EXPECT_EQ(run.exitCode, kStuckExitCode);
        EXPECT_EQ(run.transcript, c.transcript);
        // No marker means the process ended inside the wait and never returned to the code after
        // it.
        EXPECT_FALSE(run.continued);
    }
    // The same program with a fitting line goes on.
    const ProbeRun fits = runProbe("box", "No\n");
    // The counterpart to the cases above: it shows that the script line, not the probe itself,
    // decides whether the run gets stuck.
    EXPECT_EQ(fits.exitCode, 0);
    EXPECT_TRUE(fits.continued);
    EXPECT_EQ(fits.transcript.back(), R"({"event":"exit","code":0})");
}

TEST(MainForm, ExitProgramEndsAtOnceAfterTheExitEvent) {
    const ProbeRun run = runProbe("run", "OK\n");
    EXPECT_EQ(run.exitCode, 7);
    // The whole transcript is compared, so a hide event or anything logged after the exit event
    // would fail the test.
    EXPECT_EQ(
        run.transcript,
        (std::vector<std::string>{
            R"({"event":"show","window":"MainForm"})",
            R"({"event":"caption","window":"MainForm","text":"K615/K819 AC Adjust"})",
            R"({"event":"caption","window":"MainForm","text":"K615/K819 AC Calibration : V7.2 [COM1]"})",
            R"({"event":"status","text":"Firmware = 10.2\r"})",
            R"({"event":"box","title":"trim-probe","text":"No frequency","icon":"information","buttons":"OK","answer":"OK"})",
            R"({"event":"exit","code":7})",
        }));
}

// A port left open mid-exchange is closed before the process ends.
TEST(MainForm, ExitProgramClosesTheOpenPort) {
    const ProbeRun run = runProbe("held", "OK\n");
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_TRUE(run.continued) << "the port was not closed";
    EXPECT_EQ(run.transcript.back(), R"({"event":"exit","code":5})");
}

// An error the run does not handle: the critical box names it, the record
// goes back as the run held it, and the exit code is 1.
TEST(WindowProgram, UnexpectedErrorWritesTheRecordAndEndsWithCodeOne) {
    // These values differ from what the run holds later, so the checks below can tell a rewritten
    // record from an untouched one.
    HostRecord record;
    record.functionCode = "DCV";
    record.reading = "1.0001V";
    record.resultText = "left by the host";
    record.rerunCountIn = 3;
    const ProbeRun run = runProbe("unexpected", "OK\n", record);
    EXPECT_EQ(run.exitCode, 1);
    // Must stop the test here: with fewer than two lines the unsigned index size() - 2 would wrap
    // around.
    ASSERT_GE(run.transcript.size(), 2u);
    EXPECT_EQ(
        run.transcript[run.transcript.size() - 2],
        R"({"event":"box","title":"trim-probe","text":"The program met an unexpected error and has to end:\r\rno row for range 7","icon":"critical","buttons":"OK","answer":"OK"})");
    EXPECT_EQ(run.transcript.back(), R"({"event":"exit","code":1})");
    ASSERT_TRUE(run.record.has_value());
    // The 15 characters set by the run come back padded with spaces to 20, and the host's text is
    // gone.
    EXPECT_EQ(run.record->resultText.bytes(), "held by the run     ");
    EXPECT_EQ(run.record->restartFlag, 0);
    // The count of 3 came in with the record and has to survive the rewrite.
    EXPECT_EQ(run.record->rerunCountIn, 3);
}

TEST(MainForm, IsAFixedWhiteToolWindowCentredWithStatusCaptionAndPointerInTheTranscript) {
    // With a person answering, the session gets no script; nothing in this test waits for input,
    // so nobody is needed.
    TestSession run({}, /*person=*/true);
    MainForm form(run.session, acLayout());
    form.show();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.size(), QSize(361, 147));
    // Equal minimum and maximum sizes are what stop the window from being resized.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Integer division rounds down: on a screen 800 pixels wide, (800 - 361) / 2 gives 219.
    EXPECT_EQ(form.pos(), QPoint((screen.width() - 361) / 2, (screen.height() - 147) / 2));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

    form.setCaption("K615/K819 AC Calibration : V7.0 [COM3]");
    // Appending alone logs nothing; each redraw writes one status event holding the whole text so
    // far, which is why the second event repeats the firmware line.
    form.append("Firmware = 10.2\r");
    form.redraw();
    form.append("Reading = 10.0000V : 5% Spec.\r\r");
    form.redraw();
    form.setWaitCursor(true);
    EXPECT_EQ(form.cursor().shape(), Qt::WaitCursor);
    form.setWaitCursor(false);
    form.beep();
    form.hideWindow();

    const auto* actionLab = form.findChild<QLabel*>("ActionLab");
    ASSERT_NE(actionLab, nullptr);
    // The label shows line feeds where form.text() keeps the carriage returns, so the two must be
    // compared with different strings.
    EXPECT_EQ(actionLab->text(), "Firmware = 10.2\nReading = 10.0000V : 5% Spec.\n\n");
    EXPECT_EQ(actionLab->geometry(), QRect(127, 9, 227, 131));
    EXPECT_EQ(form.text(), "Firmware = 10.2\rReading = 10.0000V : 5% Spec.\r\r");
    EXPECT_EQ(form.caption(), "K615/K819 AC Calibration : V7.0 [COM3]");
    const auto* label2 = form.findChild<QLabel*>("Label2");
    ASSERT_NE(label2, nullptr);
    EXPECT_EQ(label2->text(), "0.5R Current Shunt ");
    EXPECT_EQ(label2->geometry(), QRect(16, 92, 99, 17));

    // The stored caption is logged just after the show event, before any caption set by the
    // program.
    EXPECT_EQ(
        run.transcript(),
        (std::vector<std::string>{
            R"({"event":"show","window":"MainForm"})",
            R"({"event":"caption","window":"MainForm","text":"K615/K819 AC Adjust"})",
            R"({"event":"caption","window":"MainForm","text":"K615/K819 AC Calibration : V7.0 [COM3]"})",
            R"({"event":"status","text":"Firmware = 10.2\r"})",
            R"({"event":"status","text":"Firmware = 10.2\rReading = 10.0000V : 5% Spec.\r\r"})",
            R"({"event":"cursor","window":"MainForm","shape":"wait"})",
            R"({"event":"cursor","window":"MainForm","shape":"default"})",
            R"({"event":"beep"})",
            R"({"event":"hide","window":"MainForm"})",
        }));
}

TEST(MainForm, PicturesAreDrawn) {
    TestSession run({}, /*person=*/true);
    MainForm form(run.session, acLayout());
    // grab() renders the form into an image without it having been shown.
    const QImage image = form.grab().toImage();
    for (const QRect& area : {QRect(1, 3, 112, 71), QRect(6, 70, 112, 71)}) {
        int coloured = 0;
        // QRect's bottom and right are inclusive, hence <=. Each area has 112 * 71 = 7952 pixels,
        // so more than 1988 must differ from white.
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (image.pixelColor(x, y) != QColor(Qt::white)) ++coloured;
            }
        }
        EXPECT_GT(coloured, area.width() * area.height() / 4) << "nothing drawn at " << area.x();
    }
}

TEST(MainForm, HeadingLabelShowsItsTextInverseCentredAndBold) {
    TestSession run({}, /*person=*/true);
    MainFormConfig config = acLayout();
    // Pictures and Label2 are switched off so that only the heading is set up, and the last check
    // can show that no Label2 is created.
    config.layout.pictures.clear();
    config.layout.label2 = false;
    // Divided by 15, the rectangle becomes 8, 8, 337, 25.
    config.layout.label1 =
        HeadingLayout{"2-WIRE AUTO ADJUSTMENT", {120, 120, 5055, 375}, 12, true, true, true};
    MainForm form(run.session, config);
    auto* label1 = form.findChild<QLabel*>("Label1");
    ASSERT_NE(label1, nullptr);
    EXPECT_EQ(label1->text(), "2-WIRE AUTO ADJUSTMENT");
    EXPECT_EQ(label1->geometry(), QRect(8, 8, 337, 25));
    EXPECT_TRUE(label1->alignment().testFlag(Qt::AlignHCenter));
    EXPECT_TRUE(label1->font().bold());
    const QImage image = label1->grab().toImage();
    // Samples a pixel near the corner, away from the centred text. The text colour is read from
    // the palette instead, since smoothed glyph edges need not be pure white.
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::black)) << "filled black";
    EXPECT_EQ(label1->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(form.findChild<QLabel*>("Label2"), nullptr);
}

TEST(EntryWindow, ScriptTypesClicksPressesEnterAndClosesOnTheControls) {
    // Only one space separates "type" from its text, so the first entry is " 12.5" with a leading
    // space. The bare "OK" answers the box raised by the first confirmation; the other lines go to
    // the window.
    TestSession run(
        {"type  12.5", "click OK", "OK", "type 3", "key Enter", "click Cancel", "close"});
    MainFormConfig config;
    config.layout.width = 6000;
    config.layout.height = 2500;
    config.layout.storedCaption = "K615/K819 Series Manual Adjust";
    config.labels = {
        {"UnitLab", {3800, 700, 1000, 500}, "", 20.25, false, 0, false, false, false, "Arial"},
        {"OhmLab", {3800, 1200, 500, 500}, "", 12, false, 0, false, false, true}};
    config.entry =
        EntryLayout{{2000, 700, 1700, 450}, "", 13.5, true, kLightYellow, "MS Sans Serif"};
    // The ampersand marks the shortcut letter; the script names the button without it.
    config.okButton = ButtonLayout{{4500, 1800, 1200, 450}, "&OK"};
    config.cancelButton = ButtonLayout{{2000, 1800, 1200, 450}, "&Cancel"};
    config.keyPreview = true;
    config.modal = true;
    MainForm form(run.session, config);
    // The programs drive it through the core's interface.
    EntryWindow& window = form;

    std::vector<std::string> confirmed;
    int cancels = 0;
    // The handlers run inside waitForOperator. The box opens on the first confirmation only, as
    // the script holds a single "OK" for it; a second box would meet "click Cancel", which does
    // not fit.
    window.setHandlers({[&] {
                            confirmed.push_back(window.entryText());
                            if (confirmed.size() == 1) {
                                form.messageBox("Out of range", "Value Out of Range",
                                                BoxIcon::Information);
                            }
                        },
                        [&] { ++cancels; }});
    EXPECT_TRUE(window.setLabelText("UnitLab", "mH"));
    EXPECT_TRUE(window.setLabelText("OhmLab", "W"));
    // "W" turns into a capital omega on this label, while "mH" on UnitLab stays as given.
    EXPECT_EQ(form.findChild<QLabel*>("OhmLab")->text(), QString(QChar(0x03A9)));
    EXPECT_EQ(form.findChild<QLabel*>("UnitLab")->font().family(), "Arial");
    EXPECT_EQ(form.entryBox()->font().family(), "MS Sans Serif");
    EXPECT_TRUE(window.setEntryText("10"));
    // An unknown label name returns false and leaves no line in the transcript.
    EXPECT_FALSE(window.setLabelText("NoSuchLab", "x"));
    // Shows the window, works through the script and returns once "close" has hidden it; the text
    // events above therefore come before the show event.
    window.waitForOperator();
    EXPECT_TRUE(form.isModal());

    EXPECT_FALSE(form.isVisible());
    // Typing replaces the old content: neither the preset "10" nor the earlier " 12.5" is left in
    // front of "3". Clicking OK and pressing Enter both reach the confirm handler.
    EXPECT_EQ(confirmed, (std::vector<std::string>{" 12.5", "3"}));
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(form.labelText("UnitLab"), "mH");
    // The box event falls between "click OK" and "type 3", because the handler finishes before the
    // next script line is taken.
    EXPECT_EQ(
        run.transcript(),
        (std::vector<std::string>{
            R"({"event":"text","window":"MainForm","control":"UnitLab","text":"mH"})",
            "{\"event\":\"text\",\"window\":\"MainForm\",\"control\":\"OhmLab\","
            "\"text\":\"\xce\xa9\"}",
            R"({"event":"text","window":"MainForm","control":"IPText","text":"10"})",
            R"({"event":"show","window":"MainForm"})",
            R"({"event":"caption","window":"MainForm","text":"K615/K819 Series Manual Adjust"})",
            R"({"event":"operator","line":"type  12.5"})",
            R"({"event":"operator","line":"click OK"})",
            R"({"event":"box","title":"Value Out of Range","text":"Out of range","icon":"information","buttons":"OK","answer":"OK"})",
            R"({"event":"operator","line":"type 3"})",
            R"({"event":"operator","line":"key Enter"})",
            R"({"event":"operator","line":"click Cancel"})",
            R"({"event":"operator","line":"close"})",
            R"({"event":"hide","window":"MainForm"})",
        }));
}

} // namespace
} // namespace caltrim
