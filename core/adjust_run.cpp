// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/adjust_run.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/entry_window.h"
#include "core/errors.h"
#include "core/identity.h"
#include "core/number_text.h"
#include "core/port_number.h"
#include "core/value_text.h"
#include "system/system_text.h"
#include "system/text_encoding.h"

namespace caltrim {

// Carries an adjust program from reading the host record to writing it back and exiting. AdjustRun
// reads the record first, then runs the caller's adjust and verdict steps on the shared RunState,
// and the verdict fills in the record that is written last. Setting handback marks the record as
// read; guardRun relies on it to decide whether the record can still be returned after an
// unexpected error. Normal and failed runs with a record both finish in writeRecordAndEnd.
void appendLog(RunState& run, const std::string& text) {
    run.window.append(text);
    run.window.redraw();
}

void replaceLog(RunState& run, const std::string& text) {
    run.window.replace(text);
    run.window.redraw();
}

void restartVerdict(RunState& run) {
    run.record.restartFlag = -1;
    run.record.rerunCountOut = 0;
    appendLog(run, kRestartingText);
    waitSeconds(run.clock, 0.5);
}

bool decrementRerunCount(RunState& run) {
    // The count is a 16-bit integer: one less than -32768 does not exist.
    if (run.record.rerunCountIn <= std::numeric_limits<std::int16_t>::min()) return false;
    run.record.rerunCountOut = static_cast<std::int16_t>(run.record.rerunCountIn - 1);
    return true;
}

// The decrement comes first because its result decides whether the line is shown. A count of 3
// gives "2. . .", while -32768 gives no line but still the wait.
void rerunVerdict(RunState& run) {
    // A count that cannot go lower is kept as read and no re-run line shown.
    const bool fits = decrementRerunCount(run);
    run.record.restartFlag = 0;
    if (fits)
        appendLog(run, kRerunningText + std::to_string(run.record.rerunCountIn - 1) + ". . .");
    waitSeconds(run.clock, 0.5);
}

void takeSerialPort(RunState& run) {
    if (!setPortFromRecord(run.link.port(), run.record.working.serialPort, {.requireCom = true}))
        return;
    // Appends to the present caption, so AdjustRun must set the program's caption before it calls
    // this.
    passOver([&] {
        run.window.setCaption(run.window.caption() + " [COM" +
                              std::to_string(run.link.port().portNumber()) + "]");
    });
}

namespace {

std::string readingLine(const RunState& run) {
    return "Reading = " + run.record.working.reading + " : " +
           std::to_string(run.record.percentOfSpec) + "% Spec.\r\r";
}

} // namespace

int writeBackRecord(Operator& op, const std::string& title, const HostRecord& record,
                    const RecordFile& file, RunJournal* history) {
    const RecordWriteResult result = writeHostRecord(record, file);
    // The journal hears of both outcomes: an empty reason stands for a successful write.
    if (history != nullptr) history->setVerdict(record, result.written ? "" : result.reason);
    if (result.written) return 0;
    std::error_code ec;
    // The error-code form does not throw when the path cannot be resolved; the path as given is
    // shown instead.
    const std::filesystem::path absolute = std::filesystem::absolute(pathFromUtf8(file.path), ec);
    const std::string shown = ec ? windows1252FromUtf8(file.path) : pathText(absolute);
    // A box that fails must not hide the failed write, which the caller learns from the 1 returned
    // below.
    passOver([&] {
        op.messageBox("The test result could not be written to\r\r" + shown + "\r\r" +
                          result.reason + "\r\rThe host program will not see this result.",
                      title, BoxIcon::Critical);
    });
    return 1;
}

bool confirmAbortValue(Operator& op) {
    return op.messageBox("Do you want to abort calibration of this value?",
                         "Abort Calibration of This Value", BoxIcon::Exclamation,
                         BoxButtons::YesNo) == BoxAnswer::Yes;
}

void serveEntryWindow(EntryWindow& form, MainWindow& window, EntryHandlers handlers) {
    form.setHandlers(std::move(handlers));
    form.waitForOperator();
    window.exitProgram(0);
    std::abort(); // exitProgram never returns
}

void calculationErrorBox(Operator& op, const RuntimeError& error) {
    op.messageBox("An error occurred while calculating the new calibration factor :\r" +
                      error.description(),
                  "Cal Factor Calculation Error", BoxIcon::Exclamation);
}

void writeRecordAndEnd(MainWindow& window, const HostRecord& record, const RecordFile& file,
                       RunJournal* history, int code) {
    const int written = writeBackRecord(window, window.programTitle(), record, file, history);
    // The write result can raise the exit code but not lower it: code 1 with a successful write
    // still ends with 1.
    window.exitProgram(std::max(code, written));
    std::abort(); // exitProgram never returns
}

namespace {

[[noreturn]] void endAfterUnexpectedError(MainWindow& window, const std::string& what,
                                          const HostRecord* record,
                                          const std::optional<RecordFile>& handback,
                                          RunJournal* history) {
    // The record still goes back when the box itself fails.
    try {
        window.messageBox("The program met an unexpected error and has to end:\r\r" + what,
                          window.programTitle(), BoxIcon::Critical);
    } catch (const ProgramExit&) {
        // ProgramExit is the program ending, not a failed box, so it must get past the catch-all
        // below.
        throw;
    } catch (...) {
    }
    note(history, "unexpected error", what);
    // A record that was not read has no handback and is not written, so the file does not receive
    // an unfilled record.
    if (record != nullptr && handback) writeRecordAndEnd(window, *record, *handback, history, 1);
    window.exitProgram(1);
    std::abort(); // exitProgram never returns
}

void guardLife(MainWindow& window, const HostRecord* record,
               const std::optional<RecordFile>& handback, RunJournal* history,
               const std::function<void()>& life) {
    std::string what;
    try {
        life();
        return;
    } catch (const ProgramExit&) {
        // Must come before the broader handlers, or an ordinary exit could be reported as an
        // unexpected error.
        throw;
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so this handler has to precede that one to give
        // its own text.
        what = "Out of memory";
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
        what = "Unknown error";
    }
    endAfterUnexpectedError(window, what, record, handback, history);
}

} // namespace

void guardRun(MainWindow& window, const HostRecord& record,
              const std::optional<RecordFile>& handback, RunJournal* history,
              const std::function<void()>& life) {
    guardLife(window, &record, handback, history, life);
}

void guardRun(MainWindow& window, const std::function<void()>& life) {
    guardLife(window, nullptr, std::nullopt, nullptr, life);
}

void noteTestPoint(RunState& run) {
    noteTestPoint(run.history, run.record);
}

void noteFactorsUsed(RunState& run, int slot, std::vector<std::pair<std::string, double>> values) {
    noteFactorsUsed(run.history, slot, std::move(values));
}

void note(RunState& run, const std::string& key, const std::string& value) {
    note(run.history, key, value);
}

void AdjustRun(RunState& run, const AdjustRunConfig& config) {
    readHostRecord(run.record, config.recordFile);
    // Set only after the read has succeeded. If readHostRecord throws, guardRun ends the program
    // without writing a record.
    run.handback = config.recordFile;
    noteTestPoint(run);

    if (run.record.working.mode == "B") {
        if (config.asFoundBox) {
            run.window.messageBox("As Found results mode detected - adjustment aborted",
                                  run.window.programTitle(), BoxIcon::None);
        }
        // Ends the run here, leaving the record file as it was: no adjustment, no verdict and no
        // write.
        run.window.exitProgram(0);
    }

    passOver([&] {
        run.window.show();
        if (!config.caption.empty()) run.window.setCaption(config.caption);
    });
    if (config.setsSerialPort) takeSerialPort(run);
    if (config.firmwareQuery) {
        passOver([&] {
            readFirmwareVersion(run.link, run.window, run.history, run.calibratorFirmware,
                                run.firmwareUnknown);
        });
    }
    passOver([&] {
        if (config.readingLineReplaces)
            replaceLog(run, readingLine(run));
        else
            appendLog(run, readingLine(run));
    });
    // The adjustment and the verdict sit in separate passOver calls, so an adjust step that
    // returns early is still followed by a verdict.
    if (config.adjust) passOver([&] { config.adjust(run); });
    passOver([&] {
        if (config.verdict)
            config.verdict(run);
        else
            restartVerdict(run);
    });
    // Runs after the verdict and overwrites what it put in resultText, so a program returning a
    // value must turn this off.
    if (config.blanksResultText) run.record.resultText = std::string(20, ' ');
    writeRecordAndEnd(run.window, run.record, config.recordFile, run.history);
}

} // namespace caltrim
