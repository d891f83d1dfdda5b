// SPDX-License-Identifier: GPL-3.0-or-later
// ietrim: adjusts one E367 factor per run, or downloads all of them into the
// factor file ("Download").
#include "tester/ietrim.h"
#include "core/adjust_run.h"
#include "platform/program.h"
#include "platform/qt_serial_port.h"
#include "platform/tester_forms.h"

// Sets up two windows over one session but hands the run only the main one; the serial window is
// reached through the showSerialForm callback, which must be set before guardRun starts the work.
int main(int argc, char** argv) {
    caltrim::Program program(argc, argv);
    caltrim::MainForm form(program.session(), caltrim::ietrimMainForm());
    caltrim::MainForm serialForm(program.session(), caltrim::ietrimSerialForm());
    caltrim::QtSerialPort port(program.session().stationSettings());
    program.session().closeAtEnd(port);
    caltrim::tester::IetrimRun run(form, port, caltrim::systemClock());
    run.regional = program.regional();
    run.history = &program.session().history();
    port.recordTo(run.history);
    run.commandLine = program.commandLine();
    // Holds serialForm by reference; that window is declared before run and so is destroyed after
    // it. False hides the window and returns early.
    run.showSerialForm = [&](bool shown) {
        if (!shown) return serialForm.hideWindow();
        serialForm.show();
        serialForm.redraw();
    };
    caltrim::guardRun(form, run.record, run.handback, run.history,
                      [&] { caltrim::tester::runIetrim(run, form); });
    form.exitProgram(0);
}
