// SPDX-License-Identifier: GPL-3.0-or-later
// trim-thermo: adjusts the PRT factor
// of a K615/K819 calibrator per run.
#include "platform/adjust_program.h"
#include "rlc/rlc_adjust.h"

int main(int argc, char** argv) {
    const auto& build = caltrim::rlc::kTrimThermo;
    caltrim::runAdjustProgram(argc, argv, build.name, *build.window, {.logWord = false},
                              [&](caltrim::RunState& run) { caltrim::rlc::runRlc(run, build); });
}
