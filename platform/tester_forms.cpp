// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/tester_forms.h"

namespace caltrim {
namespace {

// Builds the configurations of four tester windows as plain data: each function fills a fresh
// MainFormConfig and returns it by value, so callers share no state. Positions are absolute
// numbers, left and top first, then width and height, so moving one control means checking its
// neighbours by hand. The two entry windows share these button helpers, where the ampersand marks
// the keyboard shortcut letter; the serial and status windows set no labels, entry or buttons.
ButtonLayout okButton(TwipRect rect) {
    return {rect, "&OK"};
}
ButtonLayout cancelButton(TwipRect rect) {
    return {rect, "&Cancel"};
}

} // namespace

MainFormConfig ietrimMainForm() {
    MainFormConfig config;
    config.programTitle = "ietrim";
    // ActionLab is there but never written: it has no room on the window.
    config.layout = {
        5400,
        2400,
        "ietrim Utility",
        TwipRect{},
        {PictureLayout{"Image1", Picture::CalibratorPanel, TwipRect{120, 120, 1680, 1065}}},
        false};
    LabelLayout main{"MainDescLab", TwipRect{1920, 120, 3300, 495}, "ietrim", 9.75, true};
    main.fontFamily = "Arial";
    LabelLayout cal{"CalDescLab", TwipRect{1920, 660, 3300, 375}, "Cal Factor Description"};
    cal.fontFamily = "Arial";
    // The braces copy both labels, so their fonts must be set before this line; a later change to
    // main or cal would not reach config.
    config.labels = {main, cal};
    EntryLayout entry{TwipRect{1920, 1080, 2055, 375}, "", 9.75, false};
    entry.fontFamily = "MS Sans Serif";
    config.entry = entry;
    config.okButton = okButton(TwipRect{1920, 1680, 1215, 435});
    config.cancelButton = cancelButton(TwipRect{3720, 1680, 1215, 435});
    return config;
}

MainFormConfig ietrimSerialForm() {
    MainFormConfig config;
    config.name = "SerialForm";
    config.programTitle = "ietrim";
    config.layout = {4500, 1200, "Downloading Cal Factors...", TwipRect{}, {}, false};
    return config;
}

MainFormConfig ietrimKeyinMainForm() {
    MainFormConfig config;
    config.programTitle = "ietrim-keyin";
    // ActionLab lies beyond the right edge of the window.
    config.layout = {
        6000,
        2820,
        "Orrelin",
        TwipRect{6240, 120, 2535, 1335},
        {PictureLayout{"Image1", Picture::CalibratorPanel, TwipRect{120, 120, 1680, 1065}}},
        false};
    LabelLayout title{"Label1", TwipRect{1920, 120, 3900, 375}, "ietrim-keyin", 12, true};
    title.fontFamily = "Arial";
    LabelLayout prompt{"Label2", TwipRect{1920, 540, 3900, 615},
                       "Please enter the value in OHMS (no units) to be displayed by the "
                       "calibrator."};
    prompt.fontFamily = "Arial";
    // The Symbol font draws the letter W as a capital omega, so the unit reads as ohms. The entry
    // ends at 1920 + 2055 = 3975, which leaves a gap of 105 before this label at 4080.
    LabelLayout unit{"UnitLab", TwipRect{4080, 1320, 495, 435}, "W", 12, true};
    unit.symbolFont = true;
    config.labels = {title, prompt, unit};
    EntryLayout entry{TwipRect{1920, 1320, 2055, 435}, "", 12, true};
    entry.fontFamily = "MS Sans Serif";
    config.entry = entry;
    config.okButton = okButton(TwipRect{1920, 2040, 1215, 435});
    config.cancelButton = cancelButton(TwipRect{3720, 2040, 1215, 435});
    config.keyPreview = true;
    config.modal = true;
    return config;
}

MainFormConfig iepeekMainForm() {
    MainFormConfig config;
    config.programTitle = "iepeek";
    config.layout = {4620, 2100, "iepeek", TwipRect{120, 120, 4260, 1695}, {}, false};
    return config;
}

} // namespace caltrim
