#include "platform/adjust_program.h"

#include "platform/main_form.h"
#include "platform/program.h"
#include "platform/qt_serial_port.h"

namespace caltrim {

void keepHistory(Session& session, RunState& run) {
    run.history = &session.history();
    run.link.port().recordTo(run.history);
}

void runAdjustProgram(int& argc, char** argv, const std::string& programTitle,
                      const WindowLayout& layout, LinkRules rules,
                      const std::function<void(RunState&)>& run) {
    Program program(argc, argv);
    MainFormConfig config;
    config.programTitle = programTitle;
    config.layout = layout;
    MainForm form(program.session(), config);
    QtSerialPort port;
    CalibratorLink link(port, systemClock(), &form, rules);
    RunState state(form, link, systemClock());
    state.regional = program.regional();
    keepHistory(program.session(), state);
    run(state);
    form.exitProgram(0);
}

} // namespace caltrim
