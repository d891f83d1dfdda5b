// SPDX-License-Identifier: GPL-3.0-or-later
// The factors the E367 programs set, for the history report: ietrim's
// factor of one slot ("slot 42"), ietrim-keyin's resistance factor of the
// point it was given ("resistance 100 Ohm"), all whole counts. iepeek reads
// a measured value, no factor.
#pragma once

#include <string_view>
#include <vector>

#include "history/factor_series.h"

namespace caltrim::tester {

std::vector<caltrim::FactorEvent> factorEvents(const caltrim::HistoryRun& run);
bool knowsProgram(std::string_view program);

} // namespace caltrim::tester
