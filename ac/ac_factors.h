// SPDX-License-Identifier: GPL-3.0-or-later
// What a run of an AC adjust program did to the calibrator's factors, for
// the drift report: the full-scale and zero factor of the frequency slot the
// run used.
#pragma once

#include <string_view>
#include <vector>

#include "history/factor_series.h"

namespace caltrim::ac {

// One of the AC programs' deliverables.
bool knowsProgram(std::string_view program);

// The factors one run touched; none for a program of another family.
std::vector<caltrim::FactorEvent> factorEvents(const caltrim::HistoryRun& run);

} // namespace caltrim::ac
