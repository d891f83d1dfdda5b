// SPDX-License-Identifier: GPL-3.0-or-later
#include "ac/ac_adjust.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "core/asked_twice.h"
#include "core/errors.h"
#include "core/k615_protocol.h"
#include "core/number_text.h"
#include "core/reply_shape.h"
#include "core/text_util.h"
#include "core/value_text.h"

namespace caltrim::ac {

namespace {

// A full-scale point refuses a new factor with the "Problem Encountered" box
// and no wait.
constexpr GainBand kFiftyPercentBand{.low = 0.5 * kGainUnity,
                                     .high = 1.5 * kGainUnity,
                                     .lowText = ">50% LOW!",
                                     .highText = ">50% HIGH!",
                                     .limitLines = true,
                                     .boxTitle = "Problem Encountered",
                                     .waitAfterBox = 0};

// Copies the shared kTenPercentBand and replaces only the box title and the wait, so its limits
// and texts follow that band.
constexpr GainBand acTenPercentBand() {
    GainBand band = kTenPercentBand;
    band.boxTitle = "Problem Encountered";
    band.waitAfterBox = 0;
    return band;
}

// A full-scale factor that no build accepts: a dump that holds one for the
// slot of a zero point was not read right.
bool plausibleFullScale(double Fa) {
    // The same wide band serves all three builds here, also trim-ac and trim-acx, which test a new
    // factor against a different one.
    return inBand(kFiftyPercentBand, Fa);
}

// AcBuild keeps its window by reference, so a layout must be a namespace-scope object that lives
// as long as the builds naming it.
const WindowLayout kTwoPictureWindow = twoPictureWindow("K615/K819 AC Adjust");

// The shunt and leads alone, drawn large.
const WindowLayout kOnePictureWindow{
    6240,
    2520,
    "K615/K819 AC Adjust",
    TwipRect{2670, 150, 3405, 2265},
    {PictureLayout{"Image2", Picture::LeadSet, TwipRect{135, 150, 2400, 2265}}},
    true};

} // namespace

// The three builds; trim-ac3 is the newest.
const AcBuild kTrimAc3{
    .name = "trim-ac3",
    .caption = "K615/K819 AC Calibration : V7.2",
    .dump = {.zeroSlotFirmware = 9.6, .firstLineFirmware = 8, .secondFieldSlots = 5},
    .tableBFirmware = 9.6,
    .tableBExtended = true,
    .statusQuery = true,
    .band = kFiftyPercentBand,
    .aciRule = false,
    .problemBoxes = true,
    .regionalValueTexts = true,
    .crLfEndsReply = true,
    .window = kOnePictureWindow};

// Table B begins at firmware 9 but the zero slot at 8, so firmware from 8 to just under 9 takes
// its slot from table C.
const AcBuild kTrimAc{
    .name = "trim-ac",
    .caption = "K615/K819 AC Calibration : V7.0",
    .dump = {.zeroSlotFirmware = 8, .firstLineFirmware = 8, .secondFieldSlots = 3},
    .tableBFirmware = 9,
    .tableBExtended = false,
    .statusQuery = false,
    .band = acTenPercentBand(),
    .aciRule = true,
    .problemBoxes = true,
    .regionalValueTexts = false,
    .crLfEndsReply = false,
    .window = kTwoPictureWindow};

// trim-ac without the "ACI" rule and the problem boxes, and with the slot lines
// of the dump starting at column 36 only from firmware 9.
const AcBuild kTrimAcx = [] {
    // Has to stay below kTrimAc: objects in one source file that need run-time initialisation get
    // it in order of definition.
    AcBuild build = kTrimAc;
    build.name = "trim-acx";
    build.dump.firstLineFirmware = 9;
    build.aciRule = false;
    build.problemBoxes = false;
    return build;
}();

const AcBuild* findBuild(std::string_view name) {
    // The match is exact, case included. The result points to a static object, so a caller may
    // keep it.
    for (const AcBuild* build : {&kTrimAc3, &kTrimAc, &kTrimAcx})
        if (name == build->name) return build;
    return nullptr;
}

bool zeroPoint(double N, double G) {
    // Equality counts: with G = 100, N = 25 is a zero point and N = 26 is not. The adjustment, the
    // verdict and the drift report all ask here, which keeps their choices alike.
    return G * 0.25 >= N;
}

bool zeroSentFiveTimes(const AcBuild& build, std::string_view functionCode, double firmware) {
    // The drift report calls this too, so a change to the rule alters both what is sent and how
    // past runs are read.
    return build.aciRule && functionCode == "ACI" && firmware >= 11;
}

ValueTextRules valueTextRules(const AcBuild& build, const Regional& regional) {
    ValueTextRules rules;
    rules.regionalNumberPart = build.regionalValueTexts;
    rules.regional = regional;
    return rules;
}

// Frequency tables. Tables A and B name exact frequencies per slot (several
// for some slots); table C gives each slot's inclusive upper band limit.
namespace {

struct ExactSlot {
    int slot;
    double hz;
};

constexpr std::array kTableA{ExactSlot{1, 40},     ExactSlot{2, 63},     ExactSlot{3, 107},
                             ExactSlot{4, 207},    ExactSlot{5, 407},    ExactSlot{6, 707},
                             ExactSlot{7, 1000},   ExactSlot{8, 2000},   ExactSlot{9, 5000},
                             ExactSlot{10, 10000}, ExactSlot{11, 20000}, ExactSlot{12, 40000},
                             ExactSlot{13, 50000}, ExactSlot{14, 60000}};

constexpr std::array kTableB{
    ExactSlot{1, 10},      ExactSlot{2, 30},      ExactSlot{2, 40},      ExactSlot{3, 56},
    ExactSlot{4, 106},     ExactSlot{5, 206},     ExactSlot{6, 596},     ExactSlot{7, 1000},
    ExactSlot{8, 2000},    ExactSlot{9, 3500},    ExactSlot{10, 5000},   ExactSlot{11, 7500},
    ExactSlot{12, 10000},  ExactSlot{13, 15000},  ExactSlot{14, 20000},  ExactSlot{15, 30000},
    ExactSlot{16, 40000},  ExactSlot{17, 50000},  ExactSlot{18, 60000},  ExactSlot{19, 80000},
    ExactSlot{20, 100000}, ExactSlot{21, 200000}, ExactSlot{22, 400000}, ExactSlot{23, 500000}};

// Only the newest build knows these.
constexpr std::array kTableBExtension{ExactSlot{2, 23}, ExactSlot{24, 700000},
                                      ExactSlot{24, 750000}, ExactSlot{25, 1000000}};

// The slot is the index plus one and the search stops at the first limit that reaches f, so the
// values must stay ascending and complete.
constexpr std::array<double, 18> kTableC{40,    63,    107,   207,   407,   597,
                                         1000,  2000,  3500,  5000,  7500,  10000,
                                         15000, 20000, 30000, 40000, 50000, 60000};

template <std::size_t n>
std::optional<int> exactSlot(const std::array<ExactSlot, n>& table, double f) {
    // Plain equality is enough because adjustAc floors f first, and whole numbers of this size are
    // exact in a double.
    for (const auto& entry : table)
        if (entry.hz == f) return entry.slot;
    return std::nullopt;
}

} // namespace

std::optional<int> frequencySlot(double f, double firmware, const AcBuild& build) {
    // Both ends are excluded. Firmware 2 and below, and 8 up to the build's table B threshold,
    // fall through to table C.
    if (firmware > 2 && firmware < 8) return exactSlot(kTableA, f);
    if (firmware >= build.tableBFirmware) {
        // From this firmware on only listed frequencies count: 50 Hz has no slot here, although
        // table C would put it in slot 2.
        if (auto slot = exactSlot(kTableB, f)) return slot;
        if (build.tableBExtended) return exactSlot(kTableBExtension, f);
        return std::nullopt;
    }
    // For f = 50 the limit 40 is too low and 63 fits at index 1, giving slot 2. Above 60000 there
    // is no slot.
    for (std::size_t i = 0; i < kTableC.size(); ++i)
        if (f <= kTableC[i]) return static_cast<int>(i) + 1;
    return std::nullopt;
}

namespace {

ValueTextRules valueRules(const AcRun& ac) {
    return valueTextRules(ac.build, ac.run.regional);
}

// Row `row` (0 full-scale, 1 zero factor) of `slot`, as the dump holds it,
// read where the adjustment uses it; the zero factor of any slot but the zero
// slot is 0. None when its field fails the dump.
std::optional<double> slotFactor(AcRun& ac, int slot, int row) {
    const auto column =
        acDumpColumn(slot, row, firmwareNumber(ac.run.calibratorFirmware), ac.build.dump);
    // A missing column or dump yields 0, not an empty result: callers take an empty result as a
    // failed read and stop without sending anything.
    if (!column || !ac.dump) return 0.0;
    return dumpFactor(ac.run, *ac.dump, *column);
}

void adjustZero(AcRun& ac, double N, double R, double G, const std::string& U, int slot) {
    RunState& run = ac.run;
    appendLog(run, run.record.working.frequency + " ZERO Cal Factor...");
    // Both stored factors are read before any arithmetic, and the function leaves at the first one
    // that cannot be read.
    const auto fullScale = slotFactor(ac, slot, 0);
    if (!fullScale) return;
    const auto zero = slotFactor(ac, slot, 1);
    if (!zero) return;
    const double Fa = *fullScale;
    const double Za = *zero;
    noteFactorsUsed(run, slot, {{"fullScale", Fa}, {"zero", Za}});
    // The balance factor below is a multiple of Fa, so a misread Fa would go straight into the
    // calibrator. This exit comes before any command.
    if (!plausibleFullScale(Fa)) {
        appendLog(run, "Failed\r");
        if (ac.build.problemBoxes) problemBox(run, "Problem Detected");
        return;
    }
    // Fills ac.resolution, the divisor of the zero step below, so it must run first.
    rangeResolution(G, U, ac.resolution);
    const double d = checkedFinite(R - N);
    // Adds 1.25 times the deviation, counted in resolution steps, to the stored zero. With d =
    // 0.002, a resolution of 0.001 and Za = 10, Z is 2.5 + 10 = 12.5.
    const double Z = checkedFinite(checkedDivide(5.0 / 4.0 * d, ac.resolution) + Za);
    // Rescales the full-scale factor by G / (G - d): for G = 100 and d = 1 that is Fa times
    // 100/99. The divisor is zero when d equals G, hence the checked division.
    const double B = checkedFinite(checkedDivide(G, checkedFinite(G - d)) * Fa);
    const bool fiveTimes = zeroSentFiveTimes(ac.build, run.record.working.functionCode,
                                             firmwareNumber(run.calibratorFirmware));
    // Both factors must fit before either is sent.
    const std::string zeroCommand =
        factorCommand(kZeroLetter, fiveTimes ? checkedFinite(5 * Z) : Z);
    const std::string balanceCommand = factorCommand(kPositiveLetter, B);
    run.link.exchangeCommand(zeroCommand);
    // Logs Z itself, also when the command carried five times Z.
    appendLog(run, wholeNumberText(Z) + "\r");
    appendLog(run, "FS Balance...");
    run.link.exchangeCommand(balanceCommand);
    appendLog(run, wholeNumberText(B) + "\r");
}

void adjustFullScale(AcRun& ac, double N, double R, int slot) {
    RunState& run = ac.run;
    const AcBuild& build = ac.build;
    // E is held in single precision and F is computed from that rounded value, so widening the
    // type can change the factor sent.
    const float E = percentError(R, N);
    appendLog(run, run.record.working.frequency + " FS Cal Factor...");
    const auto fullScale = slotFactor(ac, slot, 0);
    if (!fullScale) return;
    const double Fa = *fullScale;
    noteFactorsUsed(run, slot, {{"fullScale", Fa}});
    const double F = gainFromPercentError(Fa, E);
    // Only a factor inside the build's own band is sent. The zero factor is not touched on this
    // path.
    if (inBand(build.band, F)) {
        sendFactorCommand(run, kPositiveLetter, F);
        appendLog(run, "\rFS = " + wholeNumberText(F) + "\r");
        return;
    }
    refuseGain(run, build.band, F);
}

} // namespace

void adjustAc(AcRun& ac) {
    RunState& run = ac.run;
    try {
        appendLog(run, "Calculating ");
        const TestPoint point = readTestPoint(run, valueRules(ac));
        // Drops any fraction, so 1000.7 is looked up as 1000, which the exact tables can match.
        const double f =
            std::floor(parseFiniteValueText(run.record.working.frequency, valueRules(ac)).value);
        const auto slot = frequencySlot(f, firmwareNumber(run.calibratorFirmware), ac.build);
        if (!slot) {
            // No factor command has been sent at this point. The box appears in every build,
            // whatever problemBoxes says.
            appendLog(run, "\r" + wholeNumberText(f) + "Hz is NOT a cal frequency : cal aborted\r");
            problemBox(run, "Problem Encountered");
            return;
        }
        if (zeroPoint(point.N, point.G))
            adjustZero(ac, point.N, point.R, point.G, point.U, *slot);
        else
            adjustFullScale(ac, point.N, point.R, *slot);
    } catch (const RuntimeError& error) {
        // Handles errors from the value texts and from both adjustment paths in one place, so
        // neither path needs a handler of its own.
        reportCalculationError(run, error);
    }
}

namespace {

// The frequency text of an "X" reply's field (frequencyField): the number, a
// negative one standing for 65536 more.
std::string frequencyFromX(std::string_view field) {
    const double n = leadingNumber(field);
    // A field of -15536 becomes 65536 - 15536 = 50000, shown as "50000Hz". A field that is not
    // negative keeps its own text.
    return (n >= 0 ? std::string(field) : numberText(kFrequencyWrap + n)) + "Hz";
}

} // namespace

void readFrequencyAndFactors(AcRun& ac) {
    RunState& run = ac.run;
    const AcBuild& build = ac.build;
    // Declared outside the try block so that the error box can show the last reply stored; it is
    // empty if asking failed.
    std::string reply;
    if (run.firmwareUnknown) {
        // The frequency table, the zero slot and the dump's columns all
        // depend on the firmware: nothing can be read or sent without it.
        appendLog(run, "Failed\r");
        if (build.problemBoxes) problemBox(run, "Problem Detected");
        return;
    }
    try {
        appendLog(run, "Getting Frequency...");
        const char* query = build.statusQuery ? kStatusQuery : kFrequencyQuery;
        // The query goes out twice before either reply is judged. readAskedTwice gets both, while
        // the second is the one shown and journalled.
        const AskedReply first = ask(run.link, query);
        const AskedReply second = ask(run.link, query);
        reply = second.reply;
        std::string why;
        const auto field = readAskedTwice(
            run.link, first, second,
            [&build](std::string_view r, ReplyEnd end) {
                return build.statusQuery ? statusFrequency(r, end) : frequencyField(r, end);
            },
            build.statusQuery ? "no frequency after FRQ or FREQ"
                              : "no frequency after the first line",
            why);
        if (!field) {
            noteRefusedReply(run, query, reply, why);
            replaceLog(run, "\rUnable to determine frequency!\r\r");
            if (build.problemBoxes) problemBox(run, "Problem Detected");
            waitSeconds(run.clock, 1);
            return;
        }
        // Only the "X" reply needs the wrap for negative numbers; the status field is used as it
        // stands.
        const std::string frequency =
            build.statusQuery ? std::string(*field) + "Hz" : frequencyFromX(*field);
        // adjustAc and acVerdict both take the frequency from here, so it must be replaced before
        // they run.
        run.record.working.frequency = frequency;
        appendLog(run, "Frequency = " + frequency + "\r");
        ac.dump = readFactorDump(run, {.problemBox = build.problemBoxes});
        // Going on without a dump would make slotFactor return 0 for every factor.
        if (!ac.dump) return;
        reply = ac.dump->dump.reply;
    } catch (const RuntimeError& error) {
        run.window.messageBox("Error=" + error.description() + "\r\r" + reply, "Error",
                              BoxIcon::Exclamation);
        return;
    }
    // Outside the try block because adjustAc reports its own calculation errors with a different
    // box.
    adjustAc(ac);
}

void acVerdict(RunState& run) {
    const double f = leadingNumber(run.record.working.frequency);
    // N and G stay 0 until the test point has been read, and zeroPoint(0, 0) holds, so the
    // frequency alone then decides.
    if (!zeroPoint(run.N, run.G) || (f != 206 && f != 207))
        restartVerdict(run);
    else
        rerunVerdict(run);
}

AdjustRunConfig acRunConfig(AcRun& ac) {
    AdjustRunConfig config;
    config.caption = ac.build.caption;
    // The lambda keeps a reference to ac, so ac must outlive the configuration. Its RunState
    // argument is unused because ac already refers to the run.
    config.adjust = [&ac](RunState&) { readFrequencyAndFactors(ac); };
    config.verdict = acVerdict;
    return config;
}

void runAc(RunState& run, const AcBuild& build) {
    // A local is enough here although the configuration refers to it, since AdjustRun does not
    // return.
    AcRun ac{run, build};
    AdjustRun(run, acRunConfig(ac));
}

} // namespace caltrim::ac
