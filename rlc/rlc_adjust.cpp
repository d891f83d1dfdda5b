// SPDX-License-Identifier: GPL-3.0-or-later
#include "rlc/rlc_adjust.h"

#include <array>
#include <cmath>
#include <limits>

#include "core/errors.h"
#include "core/factor_adjust.h"
#include "core/k615_protocol.h"
#include "core/number_text.h"
#include "core/range_table.h"
#include "core/value_text.h"
#include "history/factor_series.h"

namespace caltrim::rlc {

namespace {

// Turns one reading and its nominal from the host's record into a calibration factor, sends it to
// the calibrator under a command letter and hands a result text back. runRlc builds one RlcRun,
// and rlcRunConfig wraps it in two callbacks: the adjust step picks a range row by the nominal,
// checks the reading, scales it and sends the factor, then rlcVerdict writes the record fields.
// The text T in the RlcRun is what carries the outcome from the first callback to the second.
// Builds differ in RlcBuild data, not in code paths of their own, and the tables, parsing rules
// and letters are also read by the history report, so both must keep agreeing.
constexpr double kBeyond = std::numeric_limits<double>::infinity();

// The calibrator front panel above the leads.
const WindowLayout kPictureWindow{
    5415,
    2205,
    "K615/K819 Adjust",
    TwipRect{1905, 135, 3405, 1965},
    {PictureLayout{"Image1", Picture::CalibratorPanel, TwipRect{15, 45, 1680, 1065}},
     PictureLayout{"Image2", Picture::LeadSet, TwipRect{90, 1050, 1680, 1065}}},
    false,
    {},
    {},
    std::nullopt};

// A heading across the top, the status text below it.
WindowLayout headingWindow(const char* caption, HeadingLayout heading) {
    WindowLayout layout;
    layout.width = 5415;
    layout.height = 2520;
    layout.storedCaption = caption;
    layout.actionLab = TwipRect{120, 600, 5055, 1800};
    layout.label1 = std::move(heading);
    return layout;
}

const WindowLayout kTrim2tBWindow =
    headingWindow("K6xx 2W Resistance Adj",
                  HeadingLayout{"2-WIRE & x3 OHMS AUTO ADJ", TwipRect{120, 120, 5055, 375}});

const WindowLayout kTrim2tAWindow = headingWindow(
    "K615 Series Auto Adjustment",
    HeadingLayout{"2-WIRE AUTO ADJUSTMENT", TwipRect{120, 120, 5055, 375}, 12, true, true, true});

// Two-wire ranges; the earliest build stops before the last row.
constexpr std::array kTwoWireRows{
    ResistanceRow{0.05, 1e8, "##0.000"},    ResistanceRow{0.5, 1e8, "##0.000"},
    ResistanceRow{5, 1e7, "##.000"},        ResistanceRow{50, 1e6, "##.000"},
    ResistanceRow{500, 1e5, "##.000"},      ResistanceRow{5000, 1e7, "##.000000"},
    ResistanceRow{50000, 1e6, "##.000000"}, ResistanceRow{500000, 1e5, "##.00000"},
    ResistanceRow{5e6, 1e7, "##.0000000"},  ResistanceRow{5e7, 1e6, "##.000000"},
    ResistanceRow{5e8, 1e5, "##.000"},      ResistanceRow{5e9, 1e4, "####.00"}};

// The scales apply to the number in the nominal's prefix unit, not to plain ohms. A 1 kOhm nominal
// uses the row below 5000, where 1.0002 times 1e7 gives 10002000; a 100 ohm nominal uses the row
// below 500, where 100.02 times 1e5 gives the same count.
constexpr std::array kFourWireRows{
    ResistanceRow{0.05, 1e8, "##0.000"},    ResistanceRow{0.5, 1e5, "##0.000"},
    ResistanceRow{5, 1e7, "##.000000"},     ResistanceRow{50, 1e6, "##.000000"},
    ResistanceRow{500, 1e5, "##.00000"},    ResistanceRow{5000, 1e7, "##.0000000"},
    ResistanceRow{50000, 1e6, "##.000000"}, ResistanceRow{500000, 1e5, "##.00000"},
    ResistanceRow{5e6, 1e7, "##.0000000"},  ResistanceRow{5e7, 1e6, "##.000000"},
    ResistanceRow{5e8, 1e5, "##.000"}};

// Farad: nanofarad counts below 0.5 uF, microfarad counts above.
constexpr std::array kCapacitanceRows{UnitScaleRow{5e-9, 1e7, 1e9}, UnitScaleRow{1.5e-8, 1e6, 1e9},
                                      UnitScaleRow{4e-8, 1e6, 1e9}, UnitScaleRow{7e-8, 1e6, 1e9},
                                      UnitScaleRow{5e-7, 1e5, 1e9}, UnitScaleRow{5e-6, 1e7, 1e6},
                                      UnitScaleRow{5e-5, 1e6, 1e6}, UnitScaleRow{5e-4, 1e5, 1e6}};

// Henry: millihenry counts below 0.5 H, henry counts above.
constexpr std::array kInductanceRows{UnitScaleRow{0.0005, 1e7, 1e3}, UnitScaleRow{0.015, 1e6, 1e3},
                                     UnitScaleRow{0.02, 1e6, 1e3},   UnitScaleRow{0.04, 1e5, 1e3},
                                     UnitScaleRow{0.07, 1e5, 1e3},   UnitScaleRow{0.5, 1e7, 1e3},
                                     UnitScaleRow{5, 1e6, 1},        UnitScaleRow{20, 1e5, 1}};

// Every PRT nominal has a row.
constexpr std::array kPrtRows{ScaleRow{-10, 1e5}, ScaleRow{10, 1e7}, ScaleRow{100, 1e6},
                              ScaleRow{kBeyond, 1e5}};

} // namespace

// The two other two-wire builds start as copies of this one, so a change here reaches them too
// unless they override the field. The row count is taken from the table so that the two cannot
// drift apart.
const RlcBuild kTrim2t{.name = "trim-2t",
                       .caption = "K615/K819 2W Ohms Adjust V6.3",
                       .function = Function::TwoWire,
                       .recordLength = RecordFile::kStandard,
                       .setsSerialPort = true,
                       .twoWireRows = kTwoWireRows.size(),
                       .x3Points = true,
                       .transferAfterResult = false,
                       .window = &kPictureWindow};

// trim-2t keeping the window's own caption, with a heading instead of
// pictures.
const RlcBuild kTrim2tB = [] {
    RlcBuild build = kTrim2t;
    build.name = "trim-2t-b";
    build.caption = "";
    build.window = &kTrim2tBWindow;
    return build;
}();

// trim-2t-b without the port field, the top range and the x3 points, and with
// the transfer after the "= " line.
const RlcBuild kTrim2tA = [] {
    // kTrim2tB must stay defined above this point: objects in one source file are initialised in
    // the order of their definitions, and this copies its finished value.
    RlcBuild build = kTrim2tB;
    build.name = "trim-2t-a";
    build.recordLength = RecordFile::kWithoutPort;
    build.setsSerialPort = false;
    // Without the last row the table ends at 5e8, so a 1 GOhm nominal that the other two-wire
    // builds accept is refused here.
    build.twoWireRows = kTwoWireRows.size() - 1;
    build.x3Points = false;
    build.transferAfterResult = true;
    build.window = &kTrim2tAWindow;
    return build;
}();

namespace {

RlcBuild measuring(const char* name, const char* caption, Function function) {
    // The zero row count and the two false flags are placeholders: they are read for two-wire
    // builds, and the functions made here take their rows from the other tables.
    return RlcBuild{.name = name,
                    .caption = caption,
                    .function = function,
                    .recordLength = RecordFile::kStandard,
                    .setsSerialPort = true,
                    .twoWireRows = 0,
                    .x3Points = false,
                    .transferAfterResult = false,
                    .window = &kPictureWindow};
}

} // namespace

const RlcBuild kTrim4t = measuring("trim-4t", "K615/K819 4W Ohms Adjust V6.3", Function::FourWire);
const RlcBuild kTrimFarad =
    measuring("trim-farad", "K615/K819 Capacitance Adjust V6.3", Function::Capacitance);
const RlcBuild kTrimHenry =
    measuring("trim-henry", "K615/K819 Inductance Adjust V6.3", Function::Inductance);
const RlcBuild kTrimThermo = measuring("trim-thermo", "K615/K819 PRT Adjust V6.3", Function::Prt);

std::span<const RlcBuild* const> rlcBuilds() {
    // A new build has to be listed here to be found by name, which the history report depends on.
    // The array is static so that the returned span stays valid after the call.
    static const RlcBuild* const builds[] = {&kTrim2t,    &kTrim2tB,   &kTrim2tA,   &kTrim4t,
                                             &kTrimFarad, &kTrimHenry, &kTrimThermo};
    return builds;
}

const RlcBuild* findRlcBuild(std::string_view name) {
    // The match is on the exact text, case included. Callers must test for null, as the history
    // code does to skip runs of other programs.
    for (const RlcBuild* build : rlcBuilds())
        if (name == build->name) return build;
    return nullptr;
}

std::span<const ResistanceRow> twoWireTable(const RlcBuild& build) {
    // The row count must not exceed the table's 12 rows, since first() does not accept more. A
    // build with a count of 0 gets an empty table.
    return std::span<const ResistanceRow>(kTwoWireRows).first(build.twoWireRows);
}
std::span<const ResistanceRow> fourWireTable() {
    return kFourWireRows;
}
std::span<const UnitScaleRow> capacitanceTable() {
    return kCapacitanceRows;
}
std::span<const UnitScaleRow> inductanceTable() {
    return kInductanceRows;
}
std::span<const ScaleRow> prtTable() {
    return kPrtRows;
}

bool isX3Point(double N) {
    // The decades run from 1 to 1e5, giving six bands. For example 300 lies in 200 to 400 and
    // matches at decade 10, while 500 falls in the gap between 400 and 2000 and matches none.
    for (double decade = 1; decade <= 1e5; decade *= 10)
        if (N >= 20 * decade && N <= 40 * decade) return true;
    return false;
}

bool isTransferPoint(double N) {
    // Both limits are excluded. The interval lies between the x3 bands 20000 to 40000 and 200000
    // to 400000, so a point is never both an x3 point and a transfer point.
    return N > 50000 && N < 150000;
}

ValueTextRules pointTextRules(const RlcBuild& build) {
    // The history report parses its stored nominals with these same rules. If the two differed, it
    // could look up another range than the one the run adjusted.
    ValueTextRules rules;
    rules.r4 = build.function == Function::TwoWire || build.function == Function::FourWire;
    return rules;
}

char pointLetter(const RlcBuild& build, double N) {
    // adjustTwoWire takes its letter from here, but the other adjust steps name theirs directly
    // and the history report falls back on this function. A changed letter must therefore be
    // changed in both places.
    switch (build.function) {
    case Function::TwoWire:
        return build.x3Points && isX3Point(N) ? kZeroLetter : kPositiveLetter;
    case Function::FourWire:
        return kNegativeLetter;
    default:
        return kPositiveLetter;
    }
}

namespace {

// The capacitance, inductance and PRT programs hand back the host's own
// resultText and never ask for a restart.
bool measuredDirectly(const RlcBuild& build) {
    // This choice has three effects that belong together: T starts as the host's text, a refused
    // nominal leaves it alone, and the verdict clears the restart flag.
    return build.function == Function::Capacitance || build.function == Function::Inductance ||
           build.function == Function::Prt;
}

// The test point as the host gave it: reading R, nominal N with its unit
// text U and prefix multiplier M, and n, the nominal's number without its
// prefix.
struct Point {
    // R and N are in the base unit, while n and r() are in the nominal's prefix unit. For a
    // nominal of 1 kOhm read as 1000.2 ohms, N is 1000, M is 1000, n is 1 and r() is 1.0002.
    // Compare N with table bounds and n with r(), never across the two.
    double R = 0;
    double N = 0;
    std::string U;
    double M = 1;
    double n = 0;
    // The reading in the prefix unit of the nominal.
    double r() const { return checkedDivide(R, M); }
};

Point readPoint(const RlcRun& rlc) {
    const ValueTextRules rules = pointTextRules(rlc.build);
    const HostRecordWorking& w = rlc.run.record.working;
    Point p;
    // The reading's own prefix is already folded into R, so reading and nominal may be written
    // with different prefixes. Unit text, multiplier and n all come from the nominal.
    p.R = parseValueText(w.reading, rules).value;
    const ValueText nominal = parseValueText(w.nominal, rules);
    p.N = nominal.value;
    p.U = nominal.unit;
    p.M = nominal.multiplier;
    p.n = leadingNumber(w.nominal);
    return p;
}

// A nominal beyond the end of the program's table: nothing is sent.
void refuseNominal(RlcRun& rlc) {
    if (!measuredDirectly(rlc.build)) rlc.T.clear();
    appendLog(rlc.run, "Cal Failed : Nominal out of range\r");
}

void failCheck(RlcRun& rlc) {
    // Unlike a refused nominal, this clears T for every function, so the host gets an empty result
    // text even from the capacitance, inductance and PRT builds.
    rlc.T.clear();
    appendLog(rlc.run, std::string("Cal Failed : ") + kOutsideBandText + "\r");
    note(rlc.run, kRefusedNote, std::string(kBandExceeded) + ": " + kOutsideBandText);
    waitSeconds(rlc.run.clock, 1);
}

// The number part of the value text: `value` written and normalised with the
// system's decimal separator, so that reading it back gives the same number
// on every system.
std::string valueNumber(const RlcRun& rlc, double value, const char* P) {
    const Regional& regional = rlc.run.regional;
    return normaliseNumberText(numberText(value, regional.decimalSeparator), P, regional);
}

// T from the number part and the nominal's unit; the factor is that number
// times the range scale.
double setValueText(RlcRun& rlc, const std::string& number, const std::string& U, double S) {
    // The factor is computed from the written number, not from the unrounded reading, so the count
    // sent always agrees with the text the host receives.
    rlc.T = number + U;
    return checkedFinite(regionalNumber(number, rlc.run.regional) * S);
}

void reportFactor(RunState& run, double F) {
    // The "OK" completes a status line left open by the text before the command, so this belongs
    // after the factor has been sent.
    appendLog(run, "OK\r");
    appendLog(run, "= " + numberText(F, run.regional.decimalSeparator) + "\r");
}

void transferToFourWire(RunState& run, double F) {
    appendLog(run, "Transfer to 4-Wire Cal Factor...");
    // F goes out unscaled because both resistance tables give transfer points the same scale, 1e5
    // in the row below 500000. Changing that scale in one table alone would make the copied factor
    // wrong.
    sendFactorCommand(run, kNegativeLetter, F);
    appendLog(run, "OK\r");
}

// Capacitance, inductance and PRT: F straight from the reading, a check on
// both sides of the nominal, the factor sent with "P".
template <typename Row, typename Factor>
void adjustMeasured(RlcRun& rlc, std::span<const Row> table, bool magnitudes,
                    const char* statusText, Factor factor) {
    RunState& run = rlc.run;
    try {
        appendLog(run, "Setting ");
        const Point p = readPoint(rlc);
        const Row* row = rangeRow(table, p.N);
        if (row == nullptr) return refuseNominal(rlc);
        // PRT nominals can be negative, and the band test works only on positive numbers. With a
        // nominal of -50 and a reading of -49.9 the magnitudes 50 and 49.9 are compared; the
        // signed values would fail the lower limit.
        const double r = magnitudes ? std::fabs(p.r()) : p.r();
        const double n = magnitudes ? std::fabs(p.n) : p.n;
        // Both limits are excluded: a nominal of 10 accepts readings above 4 and below 16. A zero
        // nominal has no usable band and passes with whatever reading. The negated form also
        // refuses a reading that is not a number.
        if (!(p.n == 0 || (0.4 * n < r && r < 1.6 * n))) return failCheck(rlc);
        // The factor is taken from R with its sign and in the base unit, not from r, because the
        // row's scales do the unit conversion. It is computed before the send, so an error raised
        // here leaves the calibrator untouched.
        const double F = factor(*row, p.R);
        appendLog(run, statusText);
        sendFactorCommand(run, kPositiveLetter, F);
        reportFactor(run, F);
    } catch (const RuntimeError& error) {
        calculationErrorBox(run.window, error);
    }
}

double unitScaledFactor(const UnitScaleRow& row, double R) {
    // For a reading of 10 nF, R is 1e-8 and the row below 1.5e-8 applies: times 1e9 gives 10,
    // times 1e6 gives a factor of 1e7. Each product is checked on its own.
    return checkedFinite(row.C * checkedFinite(row.U * R));
}

} // namespace

void adjustTwoWire(RlcRun& rlc) {
    RunState& run = rlc.run;
    const RlcBuild& build = rlc.build;
    try {
        appendLog(run, "Setting ");
        const Point p = readPoint(rlc);
        const ResistanceRow* row = rangeRow(twoWireTable(build), p.N);
        if (row == nullptr) return refuseNominal(rlc);
        const double r = p.r();
        // This tests a lower limit alone: with a nominal of 100, a reading of 40 is refused and
        // 40.1 passes. A zero nominal needs a reading above zero, unlike in the four-wire step.
        if (!(p.n * 0.4 < r)) return failCheck(rlc);
        // T is set before the command goes out, so it already holds the value text if sending
        // raises an error.
        const double F = setValueText(rlc, valueNumber(rlc, r, row->P), p.U, row->S);
        const bool transfer = isTransferPoint(p.N);
        if (pointLetter(build, p.N) == kZeroLetter) {
            appendLog(run, "x3 Ohms Cal Factor...");
            sendFactorCommand(run, kZeroLetter, F);
        } else {
            appendLog(run, "2-Wire Cal Factor...");
            sendFactorCommand(run, kPositiveLetter, F);
            if (transfer && !build.transferAfterResult) transferToFourWire(run, F);
        }
        reportFactor(run, F);
        // Both transfer places send the same F under "N"; the build flag decides whether that
        // happens before or after the "= " line, and exactly one of them runs for a transfer
        // point.
        if (transfer && build.transferAfterResult) transferToFourWire(run, F);
    } catch (const RuntimeError& error) {
        calculationErrorBox(run.window, error);
    }
}

void adjustFourWire(RlcRun& rlc) {
    RunState& run = rlc.run;
    try {
        appendLog(run, "Setting ");
        const Point p = readPoint(rlc);
        const ResistanceRow* row = rangeRow(fourWireTable(), p.N);
        if (row == nullptr) return refuseNominal(rlc);
        const double r = p.r();
        // A zero nominal is never refused.
        if (p.n * 0.4 >= r && p.n != 0) return failCheck(rlc);
        // Below 0.05 ohm the point is a zero point: the factor is 0.
        const double value = p.N < 0.05 ? 0.0 : r;
        // For a zero point the number part is zero, so the factor is 0 whatever the row's scale,
        // and T is that zero followed by the nominal's unit.
        const double F = setValueText(rlc, valueNumber(rlc, value, row->P), p.U, row->S);
        appendLog(run, "4-Wire Cal Factor...");
        sendFactorCommand(run, kNegativeLetter, F);
        reportFactor(run, F);
    } catch (const RuntimeError& error) {
        calculationErrorBox(run.window, error);
    }
}

void adjustCapacitance(RlcRun& rlc) {
    adjustMeasured(rlc, capacitanceTable(), false, "Capacitance Cal Factor...", unitScaledFactor);
}

void adjustInductance(RlcRun& rlc) {
    adjustMeasured(rlc, inductanceTable(), false, "Inductance Cal Factor...", unitScaledFactor);
}

void adjustPrt(RlcRun& rlc) {
    // The scale applies directly to the reading: 50.02 at a nominal of 50 uses the row below 100
    // and gives 50.02 times 1e6, or 50020000.
    adjustMeasured(rlc, prtTable(), true, "PRT Cal Factor...",
                   [](const ScaleRow& row, double R) { return checkedFinite(row.S * R); });
}

void rlcVerdict(RlcRun& rlc) {
    RunState& run = rlc.run;
    run.window.append("Calibration Finished\r");
    restartVerdict(run);
    // This has to follow restartVerdict, which sets the flag for a restart; in the opposite order
    // the 0 would be overwritten.
    if (measuredDirectly(rlc.build)) run.record.restartFlag = 0;
    run.record.resultText = rlc.T;
}

AdjustRunConfig rlcRunConfig(RlcRun& rlc) {
    const RlcBuild& build = rlc.build;
    AdjustRunConfig config;
    config.caption = build.caption;
    config.recordFile.length = build.recordLength;
    config.asFoundBox = false;
    config.firmwareQuery = false;
    config.readingLineReplaces = true;
    config.setsSerialPort = build.setsSerialPort;
    config.blanksResultText = false;
    // Both callbacks hold a reference to rlc, so it must outlive the configuration and the run
    // that uses it.
    config.adjust = [&rlc](RunState& run) {
        // The measured steps never write a value text themselves, so T must be loaded with the
        // host's text first or the verdict would hand back an empty one.
        if (measuredDirectly(rlc.build)) rlc.T = run.record.working.resultText;
        switch (rlc.build.function) {
        case Function::TwoWire:
            return adjustTwoWire(rlc);
        case Function::FourWire:
            return adjustFourWire(rlc);
        case Function::Capacitance:
            return adjustCapacitance(rlc);
        case Function::Inductance:
            return adjustInductance(rlc);
        case Function::Prt:
            return adjustPrt(rlc);
        }
    };
    config.verdict = [&rlc](RunState&) { rlcVerdict(rlc); };
    return config;
}

void runRlc(RunState& run, const RlcBuild& build) {
    // rlc can live on this stack frame because the run below does not return, which keeps the
    // references in its callbacks valid throughout.
    RlcRun rlc{run, build, {}};
    AdjustRun(run, rlcRunConfig(rlc));
}

} // namespace caltrim::rlc
