// SPDX-License-Identifier: GPL-3.0-or-later
// The DC adjust program and the two oscilloscope programs built from it: the
// zero, negative and positive DC factors, or the one gain factor of an
// oscilloscope output.
#pragma once

#include <string>
#include <string_view>

#include <optional>

#include "core/adjust_run.h"
#include "core/factor_adjust.h"
#include "core/window_layout.h"

namespace caltrim::dc {

// Where a build finds one of its factors in the "Y" dump (1-based column of
// a 9-character field), 0 when the build does not read it.
struct DcDumpColumns {
    int positive, negative, zero;
};

// What distinguishes one build of the DC program from another.
struct DcBuild {
    const char* name;    // deliverable name
    const char* caption; // program caption
    DcDumpColumns columns;
    // "DCI" points on ranges above 10 A send a fifth of the zero factor.
    bool dciRule;
    // Zero points adjust the zero factor; otherwise they are refused.
    bool zeroPoints;
    const WindowLayout& window;
};

// The window of the DC family (also the OHMSYN and power programs').
WindowLayout dcWindow(std::string storedCaption);

extern const DcBuild kTrimDc;
extern const DcBuild kTrimOscLevel;
extern const DcBuild kTrimOscRef;

// The build whose deliverable is `name`, or none.
const DcBuild* findBuild(std::string_view name);

// A test point adjusts the zero factor when a quarter of its range reaches
// its nominal (both as magnitudes); otherwise the gain factor of the
// nominal's sign.
bool zeroPoint(double N, double G);

// The zero factor goes out as a fifth: "DCI" points on ranges above 10 A, in
// the builds that have the rule.
bool zeroSentInFifths(const DcBuild& build, std::string_view functionCode, double G);

// One DC run: the shared run state and what the DC steps add to it.
struct DcRun {
    RunState& run;
    const DcBuild& build;
    // The "Y" dump, its factors read where the adjustment uses them.
    std::optional<ReadDump> dump{};
    double positiveFactor = 0;
    double negativeFactor = 0;
    double zeroFactor = 0;
    double resolution = 0;
};

// The adjustment step of the run: the factor dump, then adjustDcFactor.
void readDcFactors(DcRun& dc);
void adjustDcFactor(DcRun& dc);

AdjustRunConfig dcRunConfig(DcRun& dc);

// The whole life of the program on `run`; never returns.
[[noreturn]] void runDc(RunState& run, const DcBuild& build);

} // namespace caltrim::dc
