// SPDX-License-Identifier: GPL-3.0-or-later
// gpibmeter: takes one reading of the 34401A multimeter over GPIB and hands it
// to the host.
#include "core/adjust_run.h"
#include "core/clock.h"
#include "dmm/gpib_meter.h"
#include "platform/dmm_program.h"

int main(int argc, char** argv) {
    using namespace caltrim;
    runDmmProgram(argc, argv, dmm::kProgramTitle, dmm::kDmmFormLayout,
                  [](MainWindow& window, Gpib& gpib, History& history) {
                      dmm::DmmRun run(window, gpib, systemClock());
                      run.history = &history;
                      guardRun(window, run.record, run.handback, run.history,
                               [&] { dmm::runGpibMeter(run); });
                  });
}
