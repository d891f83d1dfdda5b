// SPDX-License-Identifier: GPL-3.0-or-later
// trim-osclevel: adjusts the oscilloscope amplitude gain of a K615/K819 calibrator per run.
#include "dc/dc_adjust.h"
#include "platform/adjust_program.h"

int main(int argc, char** argv) {
    const auto& build = caltrim::dc::kTrimOscLevel;
    caltrim::runAdjustProgram(argc, argv, build.name, build.window, {.logWord = true},
                              [&](caltrim::RunState& run) { caltrim::dc::runDc(run, build); });
}
