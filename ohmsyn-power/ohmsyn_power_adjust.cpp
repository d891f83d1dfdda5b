// SPDX-License-Identifier: GPL-3.0-or-later
#include "ohmsyn-power/ohmsyn_power_adjust.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <string>

#include "core/errors.h"
#include "core/factor_adjust.h"
#include "core/identity.h"
#include "core/k615_protocol.h"
#include "core/number_text.h"
#include "core/run_journal.h"
#include "core/value_text.h"
#include "dc/dc_adjust.h"
#include "history/factor_series.h"

namespace caltrim::ohmsyn_power {

namespace {

// Corrects the zero factor or the full-scale factor at one test point, for two programs that share
// this code and differ only in their SynBuild. runSyn gives AdjustRun the steps as callbacks. The
// adjust step reads the stored factors into SynRun first, because each correction starts from
// them; zeroPoint then picks the branch that computes and sends the new value. synVerdict reads
// fullScaleAdjusted, left by that step, to choose between a re-run and a restart.
const WindowLayout kSynWindow = dc::dcWindow("trim-dc");

// The full-scale correction of a zero point is sent only inside this band:
// 0.9 times unity included, unity itself excluded.
constexpr double kCorrectionLow = 0.9 * kGainUnity;
constexpr double kCorrectionBelow = kGainUnity;

constexpr double kLowestRatio = 0.2;
constexpr double kHighestRatio = 5;

} // namespace

// The resolution is the deviation that one count of the zero factor stands for: adjustZero divides
// by it.
void ohmsynResolution(double G, double& resolution) {
    static constexpr std::array kRows{ResolutionRow{1000, 0.00001}, ResolutionRow{10000, 0.0001},
                                      ResolutionRow{100000, 0.001}, ResolutionRow{500000, 0.01},
                                      ResolutionRow{5000000, 0.1},  ResolutionRow{INFINITY, 1}};
    resolution = resolutionByMagnitude(kRows, G);
}

void powerResolution(double G, double& resolution) {
    // The divisors make a count finer than a decimal step: 0.00001 / 4 is 0.0000025, so a
    // deviation of 0.0001 moves the zero factor by 40 counts.
    static constexpr std::array kRows{
        ResolutionRow{0.001, 0.00000001 / 2}, ResolutionRow{0.01, 0.0000001 / 4},
        ResolutionRow{0.1, 0.000001 / 4}, ResolutionRow{1, 0.00001 / 4},
        ResolutionRow{INFINITY, 0.0001 / 2}};
    resolution = resolutionByMagnitude(kRows, G);
}

// With negativeColumn 0, negativeFactor keeps its initial 0 in this build.
const SynBuild kTrimOhmsyn{.name = "trim-ohmsyn",
                           .caption = "K819 OHMSYN Calibration : V6.0",
                           .resolution = ohmsynResolution,
                           .fullScaleColumn = kDumpColumn4,
                           .negativeColumn = 0,
                           .fullScaleLetter = kNegativeLetter,
                           .zeroPointCorrection = true,
                           .ratioTest = false,
                           .rerunAfterFullScale = false,
                           .window = kSynWindow};

const SynBuild kTrimWatt{.name = "trim-watt",
                         .caption = "K819 Power Calibration : V6.3",
                         .resolution = powerResolution,
                         .fullScaleColumn = kDumpColumn1,
                         .negativeColumn = kDumpColumn2,
                         .fullScaleLetter = kPositiveLetter,
                         .zeroPointCorrection = false,
                         .ratioTest = true,
                         .rerunAfterFullScale = true,
                         .window = kSynWindow};

// The match is exact, including case. The pointer refers to a constant with static storage, so
// callers don't own it.
const SynBuild* findBuild(std::string_view name) {
    for (const SynBuild* build : {&kTrimOhmsyn, &kTrimWatt})
        if (name == build->name) return build;
    return nullptr;
}

// Half the range itself still counts as a zero point: with G = 100, a nominal of 50 or -50 adjusts
// zero and 51 adjusts full scale.
bool zeroPoint(double N, double G) {
    return std::fabs(G * 0.5) >= std::fabs(N);
}

void readOhmsynFactors(SynRun& syn) {
    syn.dump = readFactorDump(syn.run, {.problemBox = false, .passOverErrors = false});
    if (!syn.dump) return;
    noteDumpFactors(syn.run, *syn.dump,
                    {{"zero", kDumpColumn3}, {"fullScale", syn.build.fullScaleColumn}});
    adjustOhmsynFactor(syn);
}

namespace {

void adjustZero(SynRun& syn, double N, double R, double G) {
    RunState& run = syn.run;
    const SynBuild& build = syn.build;
    syn.fullScaleAdjusted = false;
    appendLog(run, "ZERO Cal Factor...");
    build.resolution(G, syn.resolution);
    const double D = checkedFinite(R - N);
    if (build.ratioTest) {
        const double Q = std::fabs(checkedDivide(R, N));
        if (!(Q >= kLowestRatio && Q <= kHighestRatio)) {
            note(run, kRefusedNote, std::string(kBandExceeded) + ": " + kZeroCorrectionTooHigh);
            run.window.messageBox(run.window.text(), kZeroCorrectionTooHigh, BoxIcon::Information);
            waitSeconds(run.clock, 2);
            return;
        }
    }
    // Both factors a zero point uses are read before anything is sent.
    if (!useDumpFactor(syn.run, syn.dump, kDumpColumn3, syn.zeroFactor)) return;
    if (build.zeroPointCorrection &&
        !useDumpFactor(syn.run, syn.dump, build.fullScaleColumn, syn.fullScaleFactor))
        return;
    const double Z = checkedFinite(syn.zeroFactor - checkedDivide(D, syn.resolution));
    sendFactorCommand(run, kZeroLetter, Z);
    if (build.zeroPointCorrection) {
        const double F =
            checkedFinite(checkedDivide(G, checkedFinite(G - D)) * syn.fullScaleFactor);
        if (F >= kCorrectionLow && F < kCorrectionBelow) {
            waitSeconds(run.clock, 0.2);
            sendFactorCommand(run, build.fullScaleLetter, F);
        }
        sendFactorCommand(run, kZeroLetter, Z);
    }
    appendLog(run, "\rZero = " + wholeNumberText(Z) + "\r");
}

void adjustFullScale(SynRun& syn, double N, double R) {
    RunState& run = syn.run;
    syn.fullScaleAdjusted = true;
    if (!(std::fabs(R) > 0)) {
        readingTooLow(run);
        return;
    }
    // The error of the reading as a fraction, not a percentage.
    const double E = checkedDivide(checkedFinite(R - N), R);
    appendLog(run, "FS Cal Factor...");
    if (!useDumpFactor(syn.run, syn.dump, syn.build.fullScaleColumn, syn.fullScaleFactor)) {
        // A failed dump: the verdict of a run without one.
        syn.fullScaleAdjusted = false;
        return;
    }
    const double F = checkedFinite(syn.fullScaleFactor - checkedFinite(syn.fullScaleFactor * E));
    if (inBand(kTenPercentBand, F))
        sendGain(run, syn.build.fullScaleLetter, F, negativeNominal(run));
    else
        refuseGain(run, kTenPercentBand, F);
}

} // namespace

void adjustOhmsynFactor(SynRun& syn) {
    RunState& run = syn.run;
    try {
        appendLog(run, "Calculating ");
        const TestPoint p = readTestPoint(run);
        if (zeroPoint(p.N, p.G))
            adjustZero(syn, p.N, p.R, p.G);
        else
            adjustFullScale(syn, p.N, p.R);
    } catch (const RuntimeError& error) {
        // An error raised while the test point is read comes before either branch, so
        // fullScaleAdjusted is then unchanged.
        reportCalculationError(run, error);
    }
}

void synVerdict(SynRun& syn) {
    RunState& run = syn.run;
    appendLog(run, kRestartingText);
    waitSeconds(run.clock, 0.5);
    // Only trim-watt sets rerunAfterFullScale, so trim-ohmsyn takes the restart branch after every
    // point. The re-run branch clears the restart flag and uses up one re-run; the other sets the
    // flag and zeroes the count.
    if (syn.build.rerunAfterFullScale && syn.fullScaleAdjusted) {
        run.record.restartFlag = 0;
        decrementRerunCount(run);
    } else {
        run.record.restartFlag = -1;
        run.record.rerunCountOut = 0;
    }
}

// The callbacks hold syn by reference, so it must outlive the returned config; runSyn keeps it in
// its own frame while AdjustRun works.
AdjustRunConfig synRunConfig(SynRun& syn) {
    AdjustRunConfig config;
    config.caption = syn.build.caption;
    config.asFoundBox = false;
    config.firmwareQuery = false;
    config.readingLineReplaces = true;
    config.adjust = [&syn](RunState&) { readOhmsynFactors(syn); };
    config.verdict = [&syn](RunState&) { synVerdict(syn); };
    return config;
}

void runSyn(RunState& run, const SynBuild& build) {
    SynRun syn{run, build};
    AdjustRun(run, synRunConfig(syn));
}

} // namespace caltrim::ohmsyn_power
