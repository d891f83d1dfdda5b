// SPDX-License-Identifier: GPL-3.0-or-later
// trim-2t: adjusts the two-wire resistance factor (and at 100 kOhm the four-wire one)
// of a K615/K819 calibrator per run.
#include "platform/adjust_program.h"
#include "rlc/rlc_adjust.h"

int main(int argc, char** argv) {
    const auto& build = caltrim::rlc::kTrim2t;
    caltrim::runAdjustProgram(argc, argv, build.name, *build.window, {.logWord = false},
                              [&](caltrim::RunState& run) { caltrim::rlc::runRlc(run, build); });
}
