// SPDX-License-Identifier: GPL-3.0-or-later
// factorpeek: reads back the factor a K615/K819 calibrator holds for the
// range under test, for the function named on the command line.
#include "manual/readback.h"
#include "platform/window_program.h"

namespace {

caltrim::MainFormConfig readbackWindow() {
    using namespace caltrim;
    MainFormConfig config;
    config.programTitle = "factorpeek";
    config.layout.width = 5415;
    config.layout.height = 2205;
    config.layout.storedCaption = manual::kReadbackCaption;
    config.layout.actionLab = {1905, 135, 3405, 1965};
    config.layout.pictures = {{"Image1", Picture::CalibratorPanel, {90, 135, 1680, 1965}}};
    return config;
}

} // namespace

int main(int argc, char** argv) {
    caltrim::runWindowProgram(argc, argv, readbackWindow(), {.logWord = false},
                              [](caltrim::WindowProgramParts& parts) {
                                  caltrim::manual::ReadbackRun peek{parts.run};
                                  caltrim::manual::runReadback(peek, parts.commandLine);
                              });
}
