// SPDX-License-Identifier: GPL-3.0-or-later
// The OHMSYN (simulated resistance) and power adjust programs: a zero factor
// and one full-scale factor per range, the two builds one implementation.
#pragma once

#include <optional>

#include <string_view>

#include "core/adjust_run.h"
#include "core/factor_adjust.h"
#include "core/window_layout.h"

namespace caltrim::ohmsyn_power {

// What distinguishes the power build from the OHMSYN build.
struct SynBuild {
    const char* name;    // deliverable name
    const char* caption; // program caption
    // Sets `resolution` from the range value.
    void (*resolution)(double G, double& resolution);
    // 1-based "Y" columns of the full-scale and the negative factor (0: not
    // read); the zero factor is always at column 23.
    int fullScaleColumn;
    int negativeColumn;
    // The letter that sets the full-scale factor.
    char fullScaleLetter;
    // A zero point also corrects the full-scale factor, between two "Z".
    bool zeroPointCorrection;
    // A zero point first checks that the reading is plausible.
    bool ratioTest;
    // After a full-scale point the host re-runs the test point.
    bool rerunAfterFullScale;
    const WindowLayout& window;
};

extern const SynBuild kTrimOhmsyn;
extern const SynBuild kTrimWatt;

// The build whose deliverable is `name`, or none.
const SynBuild* findBuild(std::string_view name);

// A test point adjusts the zero factor when half its range reaches its
// nominal (both as magnitudes); otherwise the full-scale factor.
bool zeroPoint(double N, double G);

// The box that refuses a zero point whose reading lies beyond the ratio test,
// and the text of the refusal's history note.
inline constexpr const char* kZeroCorrectionTooHigh =
    "Error - Required Zero Factor Correction too high";

// One run: the shared run state and the factors read.
struct SynRun {
    RunState& run;
    const SynBuild& build;
    // The "Y" dump, its factors read where the adjustment uses them.
    std::optional<ReadDump> dump{};
    double zeroFactor = 0;
    // The power build's positiveFactor.
    double fullScaleFactor = 0;
    double negativeFactor = 0; // read by the power build, not used
    double resolution = 0;
    // The adjustment handled a full-scale point (set before any check).
    bool fullScaleAdjusted = false;
};

void ohmsynResolution(double G, double& resolution);
void powerResolution(double G, double& resolution);

// The adjustment step: "Y", then adjustOhmsynFactor; the same step serves
// the power build (readPowerFactors, adjustPowerFactor).
void readOhmsynFactors(SynRun& syn);
void adjustOhmsynFactor(SynRun& syn);
inline void readPowerFactors(SynRun& syn) {
    readOhmsynFactors(syn);
}
inline void adjustPowerFactor(SynRun& syn) {
    adjustOhmsynFactor(syn);
}

// Always the restart line; restart after a zero point (or none), re-run
// after a full-scale point where the build says so.
void synVerdict(SynRun& syn);

AdjustRunConfig synRunConfig(SynRun& syn);

// The whole life of the program on `run`; never returns.
[[noreturn]] void runSyn(RunState& run, const SynBuild& build);

} // namespace caltrim::ohmsyn_power
