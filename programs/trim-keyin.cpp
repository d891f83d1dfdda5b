// SPDX-License-Identifier: GPL-3.0-or-later
// trim-keyin: the operator types the value for one capacitance, inductance or
// PRT factor of a K615/K819 calibrator.
#include "manual/keyin.h"
#include "platform/window_program.h"

namespace {

// Runs a small window in which the operator types one value. The form is built as plain data by
// keyinWindow and handed to the shared window program, whose callback then joins the run state and
// the entry field into a KeyinRun for runKeyin to work through.
caltrim::MainFormConfig keyinWindow() {
    using namespace caltrim;
    MainFormConfig config;
    config.programTitle = "trim-keyin";
    config.layout.width = 6585;
    config.layout.height = 2565;
    config.layout.storedCaption = manual::kKeyinCaption;
    config.layout.pictures = {{"Image2", Picture::CalibratorPanel, {120, 120, 1800, 1935}}};
    // With left, top, width and height in each rectangle, the prompt and the OK button share a
    // right edge: 2040 + 4365 = 4950 + 1455 = 6405.
    config.labels = {
        {.name = "Label2",
         .rect = {2040, 120, 4365, 495},
         .text = manual::kKeyinPrompt,
         .pointSize = 9.75,
         .bold = true,
         .fontFamily = "Arial"},
        {.name = "UnitLab",
         .rect = {5040, 780, 1425, 645},
         .text = "",
         .pointSize = 20.25,
         .fontFamily = "Arial"},
    };
    // The field ends at 2040 + 2895 = 4935, just 105 before UnitLab begins at 5040, so a wider
    // field would run into the unit text.
    config.entry = EntryLayout{.rect = {2040, 840, 2895, 525},
                               .text = "",
                               .pointSize = 13.5,
                               .bold = true,
                               .background = kLightYellow,
                               .fontFamily = "MS Sans Serif"};
    config.cancelButton = ButtonLayout{{2040, 1800, 1455, 495}, "&Cancel"};
    config.okButton = ButtonLayout{{4950, 1800, 1455, 495}, "&OK"};
    config.keyPreview = true;
    config.modal = true;
    return config;
}

} // namespace

int main(int argc, char** argv) {
    caltrim::runWindowProgram(argc, argv, keyinWindow(), {.logWord = false},
                              [](caltrim::WindowProgramParts& parts) {
                                  caltrim::manual::KeyinRun keyin{parts.run, parts.entry};
                                  caltrim::manual::runKeyin(keyin);
                              });
}
