// SPDX-License-Identifier: GPL-3.0-or-later
#include "dc/dc_adjust.h"

#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/factor_adjust.h"
#include "core/identity.h"
#include "core/k615_protocol.h"
#include "core/number_text.h"
#include "core/value_text.h"

namespace caltrim::dc {

// Carries out one DC adjustment for three builds that differ only in their DcBuild data. runDc
// joins a build to the run state in a DcRun, and the callback from dcRunConfig reads the factor
// dump and then adjusts. The test point decides between the zero step, the gain step and the
// message for a reading that is too low. Dump, factors and resolution pass between the steps
// through DcRun, so the dump has to be read first.
WindowLayout dcWindow(std::string storedCaption) {
    WindowLayout layout = twoPictureWindow(std::move(storedCaption));
    // The shunt's label lies below the visible part of this window.
    layout.label2Text = "0.5R Current Shunt";
    // The height is 2205 twips, so the label starts at 2325.
    layout.label2Rect.top = layout.height + 120;
    return layout;
}

namespace {

// DcBuild holds its window by reference, so both windows need static storage to last as long as
// the builds.
const WindowLayout kDcWindow = dcWindow("trim-dc V6.4 [18/01/2010]");
const WindowLayout kOscWindow = dcWindow("trim-dc");

// The last line of a refused zero point of an oscilloscope output.
constexpr const char* kNoZeroFactor = "The zero factor of this output cannot be adjusted!";

} // namespace

const DcBuild kTrimDc{
    .name = "trim-dc",
    .caption = "K615/K819 DC Calibration : V6.4",
    .columns = {.positive = kDumpColumn1, .negative = kDumpColumn2, .zero = kDumpColumn3},
    .dciRule = true,
    .zeroPoints = true,
    .window = kDcWindow};

const DcBuild kTrimOscLevel{.name = "trim-osclevel",
                            .caption = "K615/K819 Scope Amplitude Calibration : V6.3",
                            .columns = {.positive = kDumpColumn4, .negative = 0, .zero = 0},
                            .dciRule = false,
                            .zeroPoints = false,
                            .window = kOscWindow};

const DcBuild kTrimOscRef{.name = "trim-oscref",
                          .caption = "K615/K819 Scope Bandwidth Reference Calibration : V6.3",
                          .columns = {.positive = kDumpColumn1, .negative = 0, .zero = 0},
                          .dciRule = false,
                          .zeroPoints = false,
                          .window = kOscWindow};

const DcBuild* findBuild(std::string_view name) {
    for (const DcBuild* build : {&kTrimDc, &kTrimOscLevel, &kTrimOscRef})
        if (name == build->name) return build;
    return nullptr;
}

bool zeroPoint(double N, double G) {
    // Equality counts as a zero point: with G = 10, an N of 2.5 or -2.5 adjusts the zero factor
    // and 2.6 the gain.
    return std::fabs(G * 0.25) >= std::fabs(N);
}

bool zeroSentInFifths(const DcBuild& build, std::string_view functionCode, double G) {
    // A range of exactly 10 still sends the whole factor.
    return build.dciRule && functionCode == "DCI" && G > 10;
}

void readDcFactors(DcRun& dc) {
    dc.dump = readFactorDump(dc.run, {.problemBox = true, .passOverErrors = true});
    // Without a dump there is no old factor to correct, so the adjustment is not started.
    if (!dc.dump) return;
    const DcDumpColumns& columns = dc.build.columns;
    noteDumpFactors(
        dc.run, *dc.dump,
        {{"positive", columns.positive}, {"negative", columns.negative}, {"zero", columns.zero}});
    adjustDcFactor(dc);
}

namespace {

void adjustZero(DcRun& dc, double N, double R, double G, const std::string& U) {
    RunState& run = dc.run;
    if (!dc.build.zeroPoints) {
        appendLog(run, std::string("ZERO Cal Factor...\r") + kNoZeroFactor + "\r");
        problemBox(run, "Problem Detected");
        return;
    }
    appendLog(run, "ZERO Cal Factor...");
    // Must come before Z is worked out, which divides by this resolution.
    rangeResolution(G, U, dc.resolution, kDcHighVoltSpan);
    if (!useDumpFactor(dc.run, dc.dump, dc.build.columns.zero, dc.zeroFactor)) return;
    // The deviation is turned into counts and added to the old factor: old 5, R - N = 0.002 and
    // resolution 0.001 give 7.
    const double Z =
        checkedFinite(dc.zeroFactor + checkedDivide(checkedFinite(R - N), dc.resolution));
    // The 30 A range counts its zero factor in fifths.
    const bool fifth = zeroSentInFifths(dc.build, run.record.working.functionCode, G);
    // Only the command carries the fifth; the log shows the full count. A Z of 40 goes out as 8
    // and is logged as 40.
    sendFactorCommand(run, kZeroLetter, fifth ? Z / 5 : Z);
    appendLog(run, "\rZero = " + wholeNumberText(Z) + "\r");
}

void adjustGain(DcRun& dc, double N, double R) {
    RunState& run = dc.run;
    // An N of 0 does not get this far, because zeroPoint accepts it for any numeric range.
    const float E = percentError(R, N);
    const bool negative = negativeNominal(run);
    appendLog(run, negative ? "NEGATIVE Cal Factor..." : "POSITIVE Cal Factor...");
    const DcDumpColumns& columns = dc.build.columns;
    // The one sign picks the column, the DcRun field and the command letter, so all three must
    // stay in step.
    if (!useDumpFactor(dc.run, dc.dump, negative ? columns.negative : columns.positive,
                       negative ? dc.negativeFactor : dc.positiveFactor))
        return;
    const double F = gainFromPercentError(negative ? dc.negativeFactor : dc.positiveFactor, E);
    if (inBand(kTenPercentBand, F))
        sendGain(run, negative ? kNegativeLetter : kPositiveLetter, F, negative);
    else
        refuseGain(run, kTenPercentBand, F);
}

} // namespace

void adjustDcFactor(DcRun& dc) {
    RunState& run = dc.run;
    try {
        appendLog(run, "Calculating ");
        const TestPoint p = readTestPoint(run);
        // Tested before the reading, since a zero point may rightly read 0. With G = 10, N = 0 and
        // R = 0 adjusts the zero, while N = 5 and R = 0 is too low.
        if (zeroPoint(p.N, p.G))
            adjustZero(dc, p.N, p.R, p.G, p.U);
        else if (std::fabs(p.R) > 0)
            adjustGain(dc, p.N, p.R);
        else
            readingTooLow(run);
    } catch (const RuntimeError& error) {
        reportCalculationError(run, error);
    }
}

AdjustRunConfig dcRunConfig(DcRun& dc) {
    AdjustRunConfig config;
    config.caption = dc.build.caption;
    config.asFoundBox = false;
    config.readingLineReplaces = true;
    // The callback keeps a reference, so dc must outlive the config.
    config.adjust = [&dc](RunState&) { readDcFactors(dc); };
    return config;
}

void runDc(RunState& run, const DcBuild& build) {
    DcRun dc{run, build};
    AdjustRun(run, dcRunConfig(dc));
}

} // namespace caltrim::dc
