// A tiny program for the platform tests, started as a child process:
//   platform_probe box    a Yes/No box, then writes the file PROBE_MARKER
//   platform_probe entry  an entry window until closed, then writes PROBE_MARKER
//   platform_probe run    main window, status text, a box, ends with code 7
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/main_form.h"
#include "platform/message_box.h"
#include "platform/program.h"

namespace {

void writeMarker() {
    if (const char* path = std::getenv("PROBE_MARKER")) std::ofstream(path) << "continued\n";
}

caltrim::MainFormConfig acLayout() {
    caltrim::MainFormConfig config;
    config.programTitle = "trim-probe";
    config.layout.width = 5415;
    config.layout.height = 2205;
    config.layout.storedCaption = "K615/K819 AC Adjust";
    config.layout.actionLab = {1905, 135, 3405, 1965};
    config.layout.pictures = {{"Image1", caltrim::Picture::CalibratorPanel, {15, 45, 1680, 1065}},
                              {"Image2", caltrim::Picture::LeadSet, {90, 1050, 1680, 1065}}};
    config.layout.label2 = true;
    return config;
}

} // namespace

int main(int argc, char** argv) {
    caltrim::Program program(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "box") {
        caltrim::showMessageBox(program.session(), nullptr,
                                "Do you want to abort calibration of this value?",
                                "Abort Calibration of This Value", caltrim::BoxIcon::Exclamation,
                                caltrim::BoxButtons::YesNo);
        writeMarker();
        program.exit(0);
    }
    if (mode == "entry") {
        caltrim::MainFormConfig config;
        config.layout.width = 4000;
        config.layout.height = 2000;
        config.layout.storedCaption = "Entry";
        config.entry =
            caltrim::EntryLayout{{120, 120, 2000, 400}, "", 12, true, caltrim::kLightYellow};
        config.okButton = caltrim::ButtonLayout{{2400, 1400, 1200, 400}, "&OK"};
        caltrim::MainForm form(program.session(), config);
        form.waitForOperator();
        writeMarker();
        program.exit(0);
    }
    if (mode == "run") {
        caltrim::MainForm form(program.session(), acLayout());
        form.show();
        form.setCaption("K615/K819 AC Calibration : V7.2 [COM1]");
        form.append("Firmware = 10.2\r");
        form.redraw();
        form.messageBox("No frequency", form.programTitle(), caltrim::BoxIcon::Information);
        form.exitProgram(7);
    }
    return 2;
}
