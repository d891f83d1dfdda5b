// SPDX-License-Identifier: GPL-3.0-or-later
// trim-keyin: the operator types the value a K615/K819 calibrator should
// display for a capacitance, inductance or PRT point; the program scales it
// to a factor with the table of the nominal's unit, sends it with "P" and
// hands the value back to the host.
#pragma once

#include <string>

#include "core/adjust_run.h"
#include "core/entry_window.h"
#include "core/host_record.h"
#include "core/window_layout.h"
#include "manual/range_tables.h"

namespace caltrim::manual {

inline constexpr const char* kKeyinProgram = "trim-keyin";
inline constexpr const char* kKeyinCaption = "K615/K819 Series Manual Adjust";
inline constexpr const char* kKeyinPrompt =
    "Please enter the value (no units) to be displayed by the calibrator.";

// One run of trim-keyin.
struct KeyinRun {
    RunState& run;
    EntryWindow& entry;
    RecordFile recordFile{};
    // resultText as read at start-up.
    std::string startResultText{};
};

// The table of a unit text by its last character (H, F, C); none for any
// other unit, or none at all.
const RangeTable* keyinTable(const std::string& unit);
// The function whose factors a table scales: "inductance", "capacitance",
// "PRT".
const char* keyinFunction(const RangeTable& table);

// The title of the box that refuses an entry it will not send.
inline constexpr const char* kValueOutOfRangeTitle = "Value Out of Range";

// Start-up: reads the record, shows the port in the caption and the
// nominal's unit in UnitLab. Every step is passed over when it fails.
void startKeyin(KeyinRun& keyin);

// OK (and Enter): checks the entry, sends the factor and ends the program
// with the value in the record; a refused entry or a calculation error keeps
// the window open.
void applyManualValue(KeyinRun& keyin);

// Cancel: asks whether to abort; Yes ends the program with resultText empty.
void abortManualValue(KeyinRun& keyin);

// The whole life of the program; a window closed by its close box ends it
// without writing the record.
[[noreturn]] void runKeyin(KeyinRun& keyin);

} // namespace caltrim::manual
