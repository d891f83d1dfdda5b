// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of a program whose window is more than the adjust programs' main
// window: an entry window (labels, IPText, OK and Cancel) or a utility that
// reads its command line. Builds the application, the window from its full
// configuration, the serial port and the calibrator link, and hands them to
// the program's run.
#pragma once

#include <functional>
#include <string>

#include "core/adjust_run.h"
#include "core/calibrator_link.h"
#include "core/entry_window.h"
#include "platform/main_form.h"

namespace caltrim {

struct WindowProgramParts {
    RunState& run;
    EntryWindow& entry;
    // The program's arguments joined by single blanks.
    const std::string& commandLine;
};

// Runs `run` with the program's parts under guardRun; ends the program when
// it returns (a run normally ends the program itself). The port is closed
// however the program ends.
[[noreturn]] void runWindowProgram(int& argc, char** argv, const MainFormConfig& config,
                                   LinkRules rules,
                                   const std::function<void(WindowProgramParts&)>& run);

} // namespace caltrim
