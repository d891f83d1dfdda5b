// SPDX-License-Identifier: GPL-3.0-or-later
// What a run of a DC or oscilloscope adjust program did to the calibrator's
// factors, for the drift report: the positive, negative and zero factor of
// the range.
#pragma once

#include <string_view>
#include <vector>

#include "history/factor_series.h"

namespace caltrim::dc {

// One of the DC programs' deliverables.
bool knowsProgram(std::string_view program);

// The factors one run touched; none for a program of another family.
std::vector<caltrim::FactorEvent> factorEvents(const caltrim::HistoryRun& run);

} // namespace caltrim::dc
