// SPDX-License-Identifier: GPL-3.0-or-later
// gpibmeter takes a reading from a multimeter and sets no factor: its runs
// give the history report no events, but the report knows the program.
#pragma once

#include <string_view>
#include <vector>

#include "history/factor_series.h"

namespace caltrim::dmm {

std::vector<caltrim::FactorEvent> factorEvents(const caltrim::HistoryRun& run);
bool knowsProgram(std::string_view program);

} // namespace caltrim::dmm
