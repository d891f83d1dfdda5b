// SPDX-License-Identifier: GPL-3.0-or-later
// The tester readback utility (iepeek): one value the E367 measured, read
// with "T", converted to a display text and handed to the host in resultText.
#pragma once

#include <optional>
#include <string>

#include "core/calibrator_link.h"
#include "core/clock.h"
#include "core/host_record.h"
#include "core/run_journal.h"
#include "core/ui.h"
#include "core/value_text.h"

namespace caltrim::tester {

struct PeekRun {
    PeekRun(MainWindow& w, CalibratorLink& l, Clock& c) : window(w), link(l), clock(c) {}
    // MainForm: ActionLab and the end of the program.
    MainWindow& window;
    // The exchange without the log word.
    CalibratorLink& link;
    Clock& clock;
    Regional regional{};
    HostRecord record;
    // Where the record goes back, set when the run reads it (see guardRun).
    std::optional<RecordFile> handback;
    // The readback kind.
    std::string commandLine;
    // None while unknown (the "V" replies without the calibrator's shape, or
    // disagreeing).
    std::optional<float> firmware;
    // The run's adjustment history; none when the program keeps none.
    RunJournal* history = nullptr;
};

// The display text of the value a "T" reply carries for `kind` (the reply of
// one more "T" for "VoltMeasure"); any other kind gives `reply` unchanged.
// "" (no readback) while the firmware is unknown, or when VoltMeasure's reply
// lacks the calibrator's shape.
std::string convertReadback(PeekRun& run, const std::string& kind, const std::string& reply);
// Asks "T" (twice when the first reply holds "*0") and converts the second;
// "" (no readback) when the calibrator gave nothing or a reply without its
// shape, when the first reply does not read as the second (the same number
// for the kind's conversion, the same text for a kind passed on unconverted),
// and, without asking, while the firmware is unknown.
std::string readTesterValue(PeekRun& run, const std::string& kind);
// The whole run; ends the program.
[[noreturn]] void runIepeek(PeekRun& run);

} // namespace caltrim::tester
