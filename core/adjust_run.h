// SPDX-License-Identifier: GPL-3.0-or-later
// The life of an adjust program: read the record, refuse As Found results,
// show the window, ask the firmware, adjust, give the verdict, write the
// record and end.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/calibrator_link.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/host_record.h"
#include "core/run_journal.h"
#include "core/ui.h"
#include "core/value_text.h"

namespace caltrim {

// Everything one run of an adjust program holds.
struct RunState {
    RunState(MainWindow& w, CalibratorLink& l, Clock& c) : window(w), link(l), clock(c) {}
    MainWindow& window;
    CalibratorLink& link;
    Clock& clock;
    HostRecord record;
    // Where the record goes back, set when the run reads it (see guardRun).
    std::optional<RecordFile> handback;
    std::string calibratorFirmware;
    // Set while the identity query has not given a usable answer: an empty or
    // damaged reply tells nothing of the columns and tables that depend on the
    // firmware.
    bool firmwareUnknown = false;
    // Regional settings of the process (decimal separator).
    Regional regional{};
    // Nominal and range values as the adjustment read them (0 until then).
    double N = 0;
    double G = 0;
    // Who keeps account of the run (the station's adjustment history); none
    // when the program keeps none.
    RunJournal* history = nullptr;
};

struct AdjustRunConfig {
    // Caption set when the window is shown; empty keeps the window's own.
    std::string caption;
    RecordFile recordFile;
    // As Found results: a box before ending (true) or a silent end.
    bool asFoundBox = true;
    bool firmwareQuery = true;
    // The "Reading = " line replaces the status text instead of following it.
    bool readingLineReplaces = false;
    // The program takes its port number from the record.
    bool setsSerialPort = true;
    std::function<void(RunState&)> adjust;
    // Sets restartFlag / rerunCountOut and tells the operator; restartVerdict
    // when empty.
    std::function<void(RunState&)> verdict;
    // resultText is written back blank; programs that hand back a value set
    // it themselves (in their verdict) and turn this off.
    bool blanksResultText = true;
};

// Verdict texts.
inline constexpr const char* kRestartingText = "R E S T A R T I N G    T E S T . . .";
inline constexpr const char* kRerunningText = "R E - R U N N I N G  T E S T  ";

// restartFlag -1, rerunCountOut 0, the restart line and a 0.5 s wait.
void restartVerdict(RunState& run);
// rerunCountOut = rerunCountIn - 1, restartFlag 0, the re-run line and a
// 0.5 s wait (an overflowing count is kept as read and not shown).
void rerunVerdict(RunState& run);
// rerunCountOut = rerunCountIn - 1 when that fits the 16-bit count; false
// (and rerunCountOut as it was) when it does not.
bool decrementRerunCount(RunState& run);

// Writes the record back at the end of a run. When that fails the host would
// read a stale verdict: a critical box names the file and the system's reason,
// and the exit code becomes 1. Returns the program's exit code (0 or 1).
// The verdict goes into `history` when there is one.
int writeBackRecord(Operator& op, const std::string& title, const HostRecord& record,
                    const RecordFile& file, RunJournal* history = nullptr);
// The last step of every program: writeBackRecord (the program's title on the
// box), then the end with its exit code, or with `code` when that is higher.
[[noreturn]] void writeRecordAndEnd(MainWindow& window, const HostRecord& record,
                                    const RecordFile& file, RunJournal* history = nullptr,
                                    int code = 0);

// The top-level handler of a program's run: runs `life` and returns when it
// does. An exception nothing else handled (ProgramExit passes) shows a
// critical box naming it and ends the program with exit code 1, through
// writeRecordAndEnd with the record as the run holds it when the run has read
// it (`handback` set), else without writing a record.
void guardRun(MainWindow& window, const HostRecord& record,
              const std::optional<RecordFile>& handback, RunJournal* history,
              const std::function<void()>& life);
// The same for a run that holds no record (yet): the box and exit code 1.
void guardRun(MainWindow& window, const std::function<void()>& life);

// When serialPort holds "COM": the port number from its
// last character (a refused number is passed over) and " [COM<n>]" after the
// caption.
void takeSerialPort(RunState& run);

// The "Cal Factor Calculation Error" box for a run-time error of a
// computation step.
void calculationErrorBox(Operator& op, const RuntimeError& error);

// The note functions of core/run_journal.h for the run's own journal.
// The test point as just read from the record (AdjustRun does this itself).
void noteTestPoint(RunState& run);
void noteFactorsUsed(RunState& run, int slot, std::vector<std::pair<std::string, double>> values);
void note(RunState& run, const std::string& key, const std::string& value);

// Runs the program to its end; never returns.
[[noreturn]] void AdjustRun(RunState& run, const AdjustRunConfig& config);

// The status-text helpers every step uses: change, then redraw at once.
void appendLog(RunState& run, const std::string& text);
void replaceLog(RunState& run, const std::string& text);

} // namespace caltrim
