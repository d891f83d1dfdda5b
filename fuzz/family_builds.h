// SPDX-License-Identifier: GPL-3.0-or-later
// The builds of the AC and DC families that a fuzz input chooses from, with
// the simulated calibrator's function of each (one byte of the input).
#pragma once

#include <iterator>

#include "ac/ac_adjust.h"
#include "dc/dc_adjust.h"
#include "fuzz/fuzz_input.h"

namespace caltrim::fuzz {

template <typename Build> struct BuildChoice {
    const Build& build;
    const char* function;
    int index; // place of the build in its family's list
};

inline BuildChoice<ac::AcBuild> chooseAcBuild(Input& in) {
    static const BuildChoice<ac::AcBuild> choices[] = {
        {ac::kTrimAc3, "ac3", 0}, {ac::kTrimAc, "ac", 1}, {ac::kTrimAcx, "acx", 2}};
    return choices[in.byte() % std::size(choices)];
}

inline BuildChoice<dc::DcBuild> chooseDcBuild(Input& in) {
    static const BuildChoice<dc::DcBuild> choices[] = {
        {dc::kTrimDc, "dc", 0}, {dc::kTrimOscLevel, "osclevel", 1}, {dc::kTrimOscRef, "oscref", 2}};
    return choices[in.byte() % std::size(choices)];
}

} // namespace caltrim::fuzz
