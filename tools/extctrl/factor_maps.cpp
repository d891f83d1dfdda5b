#include "tools/extctrl/factor_maps.h"

#include <array>

namespace caltrim::extctrl {
namespace {

// Each family tells its own programs.
struct Family {
    FamilyMap map;
    bool (*knows)(std::string_view program);
};

// Stand-in until the families' maps are listed.
bool knowsNone(std::string_view) {
    return false;
}
std::vector<FactorEvent> noEvents(const HistoryRun&) {
    return {};
}

const std::array kFamilies{Family{{"none", noEvents}, knowsNone}};

} // namespace

const FamilyMap* familyOf(std::string_view program) {
    for (const Family& family : kFamilies)
        if (family.knows(program)) return &family.map;
    return nullptr;
}

} // namespace caltrim::extctrl
