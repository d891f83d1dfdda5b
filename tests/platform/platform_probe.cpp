// SPDX-License-Identifier: GPL-3.0-or-later
// A tiny program for the platform tests, started as a child process:
//   platform_probe box    a Yes/No box, then writes the file PROBE_MARKER
//   platform_probe entry  an entry window until closed, then writes PROBE_MARKER
//   platform_probe run    main window, status text, a box, ends with code 7
//   platform_probe held   a port open mid-exchange and a box, ends with code 5;
//                         closing the port writes PROBE_MARKER
//   platform_probe loop   a port open and the event loop, as a box waits, until
//                         a signal ends the run; writes PROBE_MARKER on the way
//                         in, and closing the port writes it again
//   platform_probe unexpected
//                         a window program whose run reads ExtCtrl.dat, changes
//                         resultText and raises std::logic_error
#include <QEventLoop>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "core/adjust_run.h"
#include "core/serial_port.h"
#include "platform/main_form.h"
#include "platform/message_box.h"
#include "platform/program.h"
#include "platform/window_program.h"

namespace {

void writeMarker() {
    if (const char* path = std::getenv("PROBE_MARKER")) std::ofstream(path) << "continued\n";
}

// A port that tells PROBE_MARKER when it is closed while open.
class ProbePort : public caltrim::SerialPort {
public:
    void setPortNumber(int number) override { number_ = number; }
    int portNumber() const override { return number_; }
    void open() override { open_ = true; }
    void discardInput() override {}
    void write(const std::string&) override {}
    int waiting() override { return 0; }
    std::string readWaiting() override { return {}; }
    void close() override {
        if (open_) writeMarker();
        open_ = false;
    }

private:
    int number_ = 1;
    bool open_ = false;
};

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
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "unexpected") {
        caltrim::runWindowProgram(argc, argv, acLayout(), {},
                                  [](caltrim::WindowProgramParts& parts) {
                                      caltrim::RunState& run = parts.run;
                                      caltrim::readHostRecord(run.record);
                                      run.handback = caltrim::RecordFile{};
                                      run.record.resultText = "held by the run";
                                      throw std::logic_error("no row for range 7");
                                  });
    }
    caltrim::Program program(argc, argv);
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
    if (mode == "held") {
        caltrim::MainForm form(program.session(), acLayout());
        ProbePort port;
        program.session().closeAtEnd(port);
        port.open();
        form.messageBox("Waiting for the reply", form.programTitle(), caltrim::BoxIcon::None);
        form.exitProgram(5);
    }
    if (mode == "loop") {
        ProbePort port;
        program.session().closeAtEnd(port);
        port.open();
        writeMarker();
        QEventLoop().exec();
        program.exit(6);
    }
    return 2;
}
