// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of an adjust program: the application, the main window, the serial
// port and the calibrator link, handed to the program's run.
#pragma once

#include <functional>
#include <string>

#include "core/adjust_run.h"
#include "core/calibrator_link.h"
#include "core/window_layout.h"
#include "platform/session.h"

namespace caltrim {

// Records the run in the session's history: the run's own notes and every
// exchange on its link's port.
void keepHistory(Session& session, RunState& run);

// Builds the program's parts and runs `run` with them; ends the program when
// the run returns (a run normally ends the program itself).
[[noreturn]] void runAdjustProgram(int& argc, char** argv, const std::string& programTitle,
                                   const WindowLayout& layout, LinkRules rules,
                                   const std::function<void(RunState&)>& run);

} // namespace caltrim
