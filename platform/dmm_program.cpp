// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/dmm_program.h"

#include "core/adjust_run.h"
#include "platform/gpib_driver.h"
#include "platform/main_form.h"
#include "platform/program.h"

namespace caltrim {

// Builds the session, the window and the driver in that order, since the later two both draw on
// the session, then passes them to the run under guardRun.
void runDmmProgram(int& argc, char** argv, const std::string& programTitle,
                   const WindowLayout& layout,
                   const std::function<void(MainWindow&, Gpib&, History&)>& run) {
    Program program(argc, argv);
    MainFormConfig config;
    config.name = "DMMForm";
    config.programTitle = programTitle;
    config.layout = layout;
    MainForm form(program.session(), config);
    GpibDriver gpib(gpibLibraryName(program.session().stationSettings()), loadSharedLibrary);
    guardRun(form, [&] { run(form, gpib, program.session().history()); });
    // Reached once guardRun returns; ending the process here keeps the header's noreturn promise.
    form.exitProgram(0);
}

} // namespace caltrim
