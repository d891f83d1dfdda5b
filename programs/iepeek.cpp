// SPDX-License-Identifier: GPL-3.0-or-later
// iepeek: hands the host one value the E367 measured.
#include "tester/iepeek.h"
#include "core/adjust_run.h"
#include "core/calibrator_link.h"
#include "platform/program.h"
#include "platform/qt_serial_port.h"
#include "platform/tester_forms.h"

// Wires window, port, link and run together, fills in the run's remaining fields and then lets
// guardRun call runIepeek; exitProgram ends the program with code 0 if that returns.
int main(int argc, char** argv) {
    caltrim::Program program(argc, argv);
    caltrim::MainForm form(program.session(), caltrim::iepeekMainForm());
    caltrim::QtSerialPort port(program.session().stationSettings());
    program.session().closeAtEnd(port);
    caltrim::CalibratorLink link(port, caltrim::systemClock(), &form, {.logWord = false});
    caltrim::tester::PeekRun run(form, link, caltrim::systemClock());
    run.regional = program.regional();
    run.history = &program.session().history();
    // Needs run.history set on the line before, since the pointer is passed as it stands now.
    port.recordTo(run.history);
    run.commandLine = program.commandLine();
    caltrim::guardRun(form, run.record, run.handback, run.history,
                      [&] { caltrim::tester::runIepeek(run); });
    form.exitProgram(0);
}
