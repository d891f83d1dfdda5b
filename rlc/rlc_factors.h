// SPDX-License-Identifier: GPL-3.0-or-later
// The factors a run of the resistance, capacitance, inductance and PRT
// programs set, for the history report: one whole-count factor per range row
// and command letter, named "<function> <range> <letter>" ("2-wire <5k P").
#pragma once

#include <string_view>
#include <vector>

#include "history/factor_series.h"

namespace caltrim::rlc {

std::vector<caltrim::FactorEvent> factorEvents(const caltrim::HistoryRun& run);
bool knowsProgram(std::string_view program);

} // namespace caltrim::rlc
