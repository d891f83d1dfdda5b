// SPDX-License-Identifier: GPL-3.0-or-later
// The "Y" factor dump reader on arbitrary replies, at every layout and
// firmware threshold: it never fails and keeps a number in every slot.
#include <cmath>

#include "ac/ac_adjust.h"
#include "core/identity.h"
#include "fuzz/fuzz_input.h"

using namespace caltrim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const ac::AcBuild* builds[] = {&ac::kTrimAc3, &ac::kTrimAc, &ac::kTrimAcx};
    const ac::AcBuild& build = *builds[in.byte() % 3];
    const double firmware = in.byte() / 10.0;
    CalFactorTable table;
    readCalFactorTable(table, std::string(in.remaining()), firmware, build.dump);
    for (const auto& slot : table.entries)
        fuzz::require(!std::isnan(slot[0]) && !std::isnan(slot[1]));
    return 0;
}
