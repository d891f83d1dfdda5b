// SPDX-License-Identifier: GPL-3.0-or-later
// The program families' factor maps, by program.
#pragma once

#include <string>
#include <string_view>

#include "history/factor_series.h"

namespace caltrim::extctrl {

struct FamilyMap {
    const char* family; // "ac", "dc", ...
    FactorMap map;
};

// The family of a deliverable and its factor map; nullptr for a name the
// suite does not know.
const FamilyMap* familyOf(std::string_view program);

} // namespace caltrim::extctrl
