// SPDX-License-Identifier: GPL-3.0-or-later
// ietrim-keyin: sends the loop or earth bond resistance the operator types to
// the E367.
#include "core/adjust_run.h"
#include "platform/program.h"
#include "platform/qt_serial_port.h"
#include "platform/tester_forms.h"
#include "tester/ietrim_keyin.h"

int main(int argc, char** argv) {
    caltrim::Program program(argc, argv);
    caltrim::MainForm form(program.session(), caltrim::ietrimKeyinMainForm());
    // The port preset in the serial control: port 1.
    caltrim::QtSerialPort port(program.session().stationSettings());
    program.session().closeAtEnd(port);
    caltrim::tester::KeyinRun run(form, port, caltrim::systemClock());
    run.regional = program.regional();
    run.history = &program.session().history();
    port.recordTo(run.history);
    caltrim::guardRun(form, run.record, run.handback, run.history,
                      [&] { caltrim::tester::runKeyin(run, form); });
    form.exitProgram(0);
}
