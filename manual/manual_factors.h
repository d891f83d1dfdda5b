// SPDX-License-Identifier: GPL-3.0-or-later
// The factors the manual programs touch, for the history report: the factor
// trim-keyin sends with "P" and the one factorpeek reads back, named as the
// rlc family names them, "<function> <range> <letter>", with the range row
// taken from the program's own table.
#pragma once

#include <string_view>
#include <vector>

#include "history/factor_series.h"

namespace caltrim::manual {

std::vector<caltrim::FactorEvent> factorEvents(const caltrim::HistoryRun& run);
bool knowsProgram(std::string_view program);

} // namespace caltrim::manual
