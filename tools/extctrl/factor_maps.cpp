#include "tools/extctrl/factor_maps.h"

#include <array>

#include "dmm/dmm_factors.h"
#include "manual/manual_factors.h"
#include "rlc/rlc_factors.h"
#include "tester/tester_factors.h"

namespace caltrim::extctrl {
namespace {

// Each family tells its own programs.
struct Family {
    FamilyMap map;
    bool (*knows)(std::string_view program);
};

const std::array kFamilies{
    Family{{"rlc", rlc::factorEvents}, rlc::knowsProgram},
    Family{{"manual", manual::factorEvents}, manual::knowsProgram},
    Family{{"tester", tester::factorEvents}, tester::knowsProgram},
    Family{{"dmm", dmm::factorEvents}, dmm::knowsProgram},
};

} // namespace

const FamilyMap* familyOf(std::string_view program) {
    for (const Family& family : kFamilies)
        if (family.knows(program)) return &family.map;
    return nullptr;
}

} // namespace caltrim::extctrl
