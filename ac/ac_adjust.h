// SPDX-License-Identifier: GPL-3.0-or-later
// The AC adjust programs: frequency identification, factor-slot choice and the
// zero and full-scale AC adjustment, for the three builds of the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/adjust_run.h"
#include "core/factor_adjust.h"
#include "core/identity.h"
#include "core/window_layout.h"

namespace caltrim::ac {

// What distinguishes one build of the AC program from another.
struct AcBuild {
    const char* name;    // deliverable name
    const char* caption; // program caption
    // Firmware thresholds of the "Y" dump and of the exact-frequency table B.
    FactorDumpLayout dump;
    double tableBFirmware;
    // Table B also knows 23 Hz in slot 2 and slots 24 and 25.
    bool tableBExtended;
    // Ask the output status "%" for the frequency instead of "X".
    bool statusQuery;
    // Accepted band of a new full-scale factor and how a factor outside it
    // is refused.
    GainBand band;
    // "ACI" points from firmware 11 on carry five times the zero factor.
    bool aciRule;
    // Boxes for a missing frequency or factor reply.
    bool problemBoxes;
    // Value texts read their number part with the regional conversion.
    bool regionalValueTexts;
    // A reply ending in CR LF also ends the exchange.
    bool crLfEndsReply;
    const WindowLayout& window;
};

extern const AcBuild kTrimAc3;
extern const AcBuild kTrimAc;
extern const AcBuild kTrimAcx;

// The build whose deliverable is `name`, or none.
const AcBuild* findBuild(std::string_view name);

// A test point adjusts the zero factor (and balances the full-scale factor)
// when a quarter of its range reaches its nominal; otherwise the full-scale
// factor.
bool zeroPoint(double N, double G);

// The zero factor goes out five times over: "ACI" points from firmware 11 on,
// in the builds that have the rule.
bool zeroSentFiveTimes(const AcBuild& build, std::string_view functionCode, double firmware);

// How the build reads the record's value texts.
ValueTextRules valueTextRules(const AcBuild& build, const Regional& regional);

// One AC run: the shared run state and what the AC steps add to it.
struct AcRun {
    RunState& run;
    const AcBuild& build;
    // The "Y" dump, its factors read where the adjustment uses them.
    std::optional<ReadDump> dump{};
    double resolution = 0;
};

// The factor slot of frequency `f` (whole hertz), or none when `f` is not a
// calibration frequency for this firmware.
std::optional<int> frequencySlot(double f, double firmware, const AcBuild& build);

// The adjustment step of the run: frequency, factor table, then adjustAc.
void readFrequencyAndFactors(AcRun& ac);
void adjustAc(AcRun& ac);

// restart, or re-run at the zero frequencies 206 Hz and 207 Hz.
void acVerdict(RunState& run);

AdjustRunConfig acRunConfig(AcRun& ac);

// The whole life of the program on `run`; never returns.
[[noreturn]] void runAc(RunState& run, const AcBuild& build);

} // namespace caltrim::ac
