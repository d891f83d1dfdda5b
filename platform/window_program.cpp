// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/window_program.h"

#include "platform/adjust_program.h"
#include "platform/program.h"
#include "platform/qt_serial_port.h"

namespace caltrim {

// Builds the parts of a run in the order they depend on each other: the window needs the session,
// the port its settings, the link both port and window, and the run state the link.
void runWindowProgram(int& argc, char** argv, const MainFormConfig& config, LinkRules rules,
                      const std::function<void(WindowProgramParts&)>& run) {
    Program program(argc, argv);
    MainForm form(program.session(), config);
    QtSerialPort port(program.session().stationSettings());
    program.session().closeAtEnd(port);
    CalibratorLink link(port, systemClock(), &form, rules);
    RunState state(form, link, systemClock());
    state.regional = program.regional();
    keepHistory(program.session(), state);
    WindowProgramParts parts{state, form, program.commandLine()};
    guardRun(form, state.record, state.handback, state.history, [&] { run(parts); });
    // Must not come back, as the function is declared [[noreturn]].
    form.exitProgram(0);
}

} // namespace caltrim
