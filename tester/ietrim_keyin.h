// SPDX-License-Identifier: GPL-3.0-or-later
// The tester manual adjust (ietrim-keyin): the operator types the loop or
// earth bond resistance the E367 is to show; it is checked against the
// nominal, scaled for the firmware and sent with "Z".
#pragma once

#include <optional>
#include <string>

#include "core/clock.h"
#include "core/entry_window.h"
#include "core/host_record.h"
#include "core/run_journal.h"
#include "core/serial_port.h"
#include "core/ui.h"
#include "core/value_text.h"

namespace caltrim::tester {

// The record up to rerunCountOut: no serialPort.
inline const RecordFile kKeyinRecord{"ExtCtrl.dat", RecordFile::kWithoutPort};

struct KeyinRun {
    KeyinRun(MainWindow& w, SerialPort& p, Clock& c) : window(w), port(p), clock(c) {}
    // MainForm: ActionLab, the boxes, the pointer and the end of the program.
    MainWindow& window;
    // SerCom, at the port preset in it.
    SerialPort& port;
    Clock& clock;
    Regional regional{};
    HostRecord record;
    // Where the record goes back, set when the run reads it (see guardRun).
    std::optional<RecordFile> handback;
    // None while unknown (the "V" replies without the calibrator's shape, or
    // disagreeing).
    std::optional<float> firmware;
    // The last exchange had a cut or silent attempt (see askChecked).
    bool unsettled = false;
    // The run's adjustment history; none when the program keeps none.
    RunJournal* history = nullptr;
};

// Reads the record and the firmware ("V" asked twice), and puts the firmware
// line into ActionLab.
void startKeyin(KeyinRun& run);
// OK or Enter: checks, scales and sends the entry, writes the record and
// ends. Returns when the window stays open (refused entry, calculation error).
void keyinOk(KeyinRun& run, const std::string& entry);
// Cancel: asks; on Yes writes the record with an empty resultText and ends.
void keyinCancel(KeyinRun& run);

// The whole run on MainForm (`form` is run.window's entry side); a window
// closed by other means ends the program without writing anything.
[[noreturn]] void runKeyin(KeyinRun& run, EntryWindow& form);

} // namespace caltrim::tester
