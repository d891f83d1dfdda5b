// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of the DMM reading program: the application, its window DMMForm
// (a small tool window whose bordered ActionLab fills it) and the GPIB driver,
// handed to the program's run.
#pragma once

#include <functional>
#include <string>

#include "core/ui.h"
#include "core/window_layout.h"
#include "history/history.h"
#include "system/gpib.h"

namespace caltrim {

// Builds the program's parts and runs `run` with them; ends the program when
// the run returns (a run normally ends the program itself). The driver
// library is the one gpibLibraryName() names from the
// session's station settings; it is loaded on first use.
[[noreturn]] void runDmmProgram(int& argc, char** argv, const std::string& programTitle,
                                const WindowLayout& layout,
                                const std::function<void(MainWindow&, Gpib&, History&)>& run);

} // namespace caltrim
