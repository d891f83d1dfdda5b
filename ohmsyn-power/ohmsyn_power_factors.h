// SPDX-License-Identifier: GPL-3.0-or-later
// What a run of the OHMSYN or power adjust program did to the calibrator's
// factors, for the drift report: the full-scale and zero factor of the range.
#pragma once

#include <string_view>
#include <vector>

#include "history/factor_series.h"

namespace caltrim::ohmsyn_power {

// One of the OHMSYN and power programs' deliverables.
bool knowsProgram(std::string_view program);

// The factors one run touched; none for a program of another family.
std::vector<caltrim::FactorEvent> factorEvents(const caltrim::HistoryRun& run);

} // namespace caltrim::ohmsyn_power
