// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces that every factor adjustment shares: reading the factor dump,
// the value of one zero-factor count, the gain computed from the error of the
// reading, the accepted band of a new gain, the factor command and the boxes
// that report a refusal or a calculation error. Each program family states
// its own rules as data (bands, tables, texts).
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/adjust_run.h"
#include "core/errors.h"
#include "core/identity.h"
#include "core/k615_protocol.h"
#include "core/reply_shape.h"
#include "core/value_text.h"

namespace caltrim {

// One row of a resolution table: the value of one count while the range's
// magnitude lies below `below`.
struct ResolutionRow {
    double below;
    double value;
};

// The value of the first row whose limit lies above |G|; a magnitude beyond
// every limit (or not a number) takes the last row.
double resolutionByMagnitude(std::span<const ResolutionRow> rows, double G);

// Span of the volt ranges of 500 V and above over the 2e8 counts of a zero
// factor: the AC programs take twice the DC programs' span.
inline constexpr double kAcHighVoltSpan = 2e3;
inline constexpr double kDcHighVoltSpan = 1000;

// Value of one zero-factor count on the range G with unit text U (by the
// unit's last character, V or A); leaves `resolution` as it is for any other
// unit.
void rangeResolution(double G, const std::string& U, double& resolution,
                     double highVoltSpan = kAcHighVoltSpan);

// `value` rounded toward minus infinity fits the calibrator's 9-character
// factor field (kDumpFieldMin to kDumpFieldMax).
bool fitsFactorField(double value);

// `letter` followed by `value` rounded toward minus infinity, as plain
// decimal digits with a leading "-" when negative. Raises "Overflow" when the
// number does not fit the calibrator's factor field.
std::string factorCommand(char letter, double value);

// Sends factorCommand(letter, value); nothing is sent when it raises. The
// reply is not examined.
void sendFactorCommand(RunState& run, char letter, double value);

// A factor sent as a decimal (numberText with a point): nullopt when the
// text would carry an exponent or the number does not fit the factor field.
std::optional<std::string> decimalFactorText(double value);

// E := (R - N) / R * 100, held as a 32-bit float.
float percentError(double R, double N);
// F := factor - factor * E / 100, with E widened back to 64 bits.
double gainFromPercentError(double factor, float E);

// The accepted band of a new gain factor and how a factor outside it is
// refused.
struct GainBand {
    double low, high; // inclusive
    const char* lowText;
    const char* highText;
    // The refusal also shows the new factor and the limit it broke.
    bool limitLines;
    const char* boxTitle;
    // Seconds waited after the box.
    double waitAfterBox;
};

// 0.9 to 1.1 times unity, ">10% LOW!" / ">10% HIGH!", the "Problem
// Detected" box and a 2-second wait.
inline constexpr GainBand kTenPercentBand{.low = 0.9 * kGainUnity,
                                          .high = 1.1 * kGainUnity,
                                          .lowText = ">10% LOW!",
                                          .highText = ">10% HIGH!",
                                          .limitLines = false,
                                          .boxTitle = "Problem Detected",
                                          .waitAfterBox = 2};

bool inBand(const GainBand& band, double F);
// Beep, the LOW or HIGH lines, the box with the whole status text, the wait;
// the history notes the refusal (kRefusedNote, kBandExceeded and the LOW or
// HIGH text).
void refuseGain(RunState& run, const GainBand& band, double F);

// Sends the new gain F with `letter`, then the line "POS = " (or "NEG = " at
// a negative point) with its whole number.
void sendGain(RunState& run, char letter, double F, bool negativePoint);

// A gain point with a reading of 0: " - Reading Too Low!", the "Problem
// Detected" box and a 1-second wait.
void readingTooLow(RunState& run);

// A box whose text is the whole status text, with the information icon.
void problemBox(RunState& run, const char* title);

// The "Cal Factor Calculation Error" box for a run-time error of a
// computation step.
void reportCalculationError(RunState& run, const RuntimeError& error);

// The nominal, reading and range of the test point, read in this order;
// every value must be finite ("Overflow" otherwise). Keeps N and G in the
// run state for the verdict.
struct TestPoint {
    double N = 0, R = 0, G = 0;
    std::string U; // the range's unit text
};
TestPoint readTestPoint(RunState& run, const ValueTextRules& rules = {});

// The nominal starts with "-".
bool negativeNominal(const RunState& run);
bool negativeNominal(std::string_view nominal);

struct FactorDumpRules {
    // A failed dump also shows the "Problem Detected" box.
    bool problemBox = true;
    // A serial error of an exchange is passed over (the reply stays as it
    // was) instead of ending the step.
    bool passOverErrors = false;
};

// A dump the step reads its factors from, and how a field it cannot read
// fails.
struct ReadDump {
    FactorDump dump;
    FactorDumpRules rules;
};

// "Getting Cal Factors...", "Y" sent twice and the second reply kept. A
// reply that confirmedReply (core/asked_twice.h) gives nothing of (an empty
// one included) is a failed dump: it appends "Failed" and a carriage return
// (and the box), keeps the refused reply (core/refused_reply.h) and gives
// none.
std::optional<ReadDump> readFactorDump(RunState& run, FactorDumpRules rules);

// The factor in the 9-character field at `column` of the dump, read where
// the step uses it (dumpFieldNumber). A field it cannot read makes the dump a
// failed one, as an empty reply is: "Failed", a carriage return and the box,
// the refused reply kept, none given; the step then sends nothing.
std::optional<double> dumpFactor(RunState& run, const ReadDump& dump, int column);

// dumpFactor into `factor` where there is a dump and the build reads the
// factor (`column` above 0); `factor` stays as it is otherwise. False when
// the field fails the dump.
bool useDumpFactor(RunState& run, const std::optional<ReadDump>& dump, int column, double& factor);

// Tells the run's journal the factors of `named` (name, column; column 0: the
// build reads none) that the dump holds as numbers, as the calibrator held
// them before the run; a field that holds none is left out (the step that
// uses it fails the dump).
void noteDumpFactors(RunState& run, const ReadDump& dump,
                     std::initializer_list<std::pair<const char*, int>> named);

} // namespace caltrim
