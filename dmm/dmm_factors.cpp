// SPDX-License-Identifier: GPL-3.0-or-later
#include "dmm/dmm_factors.h"

namespace caltrim::dmm {

// Recognises gpibmeter by its exact name and returns an empty event list for runs.
bool knowsProgram(std::string_view program) {
    return program == "gpibmeter";
}

std::vector<FactorEvent> factorEvents(const HistoryRun&) {
    return {};
}

} // namespace caltrim::dmm
