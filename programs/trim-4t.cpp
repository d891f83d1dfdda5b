// SPDX-License-Identifier: GPL-3.0-or-later
// trim-4t: adjusts the four-wire resistance factor
// of a K615/K819 calibrator per run.
#include "platform/adjust_program.h"
#include "rlc/rlc_adjust.h"

int main(int argc, char** argv) {
    const auto& build = caltrim::rlc::kTrim4t;
    caltrim::runAdjustProgram(argc, argv, build.name, *build.window, {.logWord = false},
                              [&](caltrim::RunState& run) { caltrim::rlc::runRlc(run, build); });
}
