// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/extctrl/factor_maps.h"

#include <array>

#include "ac/ac_factors.h"
#include "dc/dc_factors.h"
#include "dmm/dmm_factors.h"
#include "manual/manual_factors.h"
#include "ohmsyn-power/ohmsyn_power_factors.h"
#include "rlc/rlc_factors.h"
#include "tester/tester_factors.h"

namespace caltrim::extctrl {
namespace {

// Each family tells its own programs.
struct Family {
    // The part handed to callers; the test beside it stays private to this table.
    FamilyMap map;
    // Tells whether a program belongs to this family.
    bool (*knows)(std::string_view program);
};

// The order matters only if two families claim the same name: the earlier row then wins. A new
// family needs a row here to be found.
const std::array kFamilies{
    Family{{"ac", ac::factorEvents}, ac::knowsProgram},
    Family{{"dc", dc::factorEvents}, dc::knowsProgram},
    Family{{"ohmsyn-power", ohmsyn_power::factorEvents}, ohmsyn_power::knowsProgram},
    Family{{"rlc", rlc::factorEvents}, rlc::knowsProgram},
    Family{{"manual", manual::factorEvents}, manual::knowsProgram},
    Family{{"tester", tester::factorEvents}, tester::knowsProgram},
    Family{{"dmm", dmm::factorEvents}, dmm::knowsProgram},
};

} // namespace

// Returns a pointer into the static table, which the caller does not own.
const FamilyMap* familyOf(std::string_view program) {
    // Asks the families in turn and stops at the first that knows the name.
    for (const Family& family : kFamilies)
        if (family.knows(program)) return &family.map;
    // No family claimed the name.
    return nullptr;
}

} // namespace caltrim::extctrl
