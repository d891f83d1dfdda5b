// SPDX-License-Identifier: GPL-3.0-or-later
// trim-ac: adjusts one AC factor of a K615/K819 calibrator per run.
#include "ac/ac_adjust.h"
#include "platform/adjust_program.h"

int main(int argc, char** argv) {
    const auto& build = caltrim::ac::kTrimAc;
    caltrim::runAdjustProgram(argc, argv, build.name, build.window,
                              {.logWord = true, .crLfEndsReply = build.crLfEndsReply},
                              [&](caltrim::RunState& run) { caltrim::ac::runAc(run, build); });
}
