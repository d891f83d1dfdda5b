// SPDX-License-Identifier: GPL-3.0-or-later
// trim-ohmsyn: adjusts one simulated-resistance (OHMSYN) factor of a K819 calibrator per run.
#include "ohmsyn-power/ohmsyn_power_adjust.h"
#include "platform/adjust_program.h"

int main(int argc, char** argv) {
    const auto& build = caltrim::ohmsyn_power::kTrimOhmsyn;
    caltrim::runAdjustProgram(
        argc, argv, build.name, build.window, {.logWord = true},
        [&](caltrim::RunState& run) { caltrim::ohmsyn_power::runSyn(run, build); });
}
