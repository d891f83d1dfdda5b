// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/factor_adjust.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/asked_twice.h"
#include "core/identity.h"
#include "core/number_text.h"
#include "core/run_journal.h"

namespace caltrim {

// Rows are tried in order and the first whose `below` exceeds |G| wins, so they must ascend and
// there must be at least one. The bound is exclusive: with bounds 1, 10 and 100, a G of -10 takes
// the row for 100. Infinity and NaN are below no bound and fall through to the last row.
double resolutionByMagnitude(std::span<const ResolutionRow> rows, double G) {
    const double magnitude = std::fabs(G);
    for (const ResolutionRow& row : rows)
        if (magnitude < row.below) return row.value;
    return rows.back().value;
}

// Only the last character of U picks the table, so "mV" and "V" share one and G is compared
// unscaled. With an empty U or another ending `resolution` keeps the caller's value, so it must be
// set beforehand. For example, G = 10 with "V" gives 20 / 2e8 = 1e-7.
void rangeResolution(double G, const std::string& U, double& resolution, double highVoltSpan) {
    if (U.empty()) return;
    const std::array volts{ResolutionRow{1, 0.2 / 2e8}, ResolutionRow{10, 2 / 2e8},
                           ResolutionRow{100, 20 / 2e8}, ResolutionRow{500, 200 / 2e8},
                           ResolutionRow{INFINITY, highVoltSpan / 2e8}};
    static constexpr std::array kAmps{
        ResolutionRow{0.001, 0.0002 / 1e8}, ResolutionRow{0.01, 0.002 / 2e8},
        ResolutionRow{0.1, 0.02 / 2e8},     ResolutionRow{1, 0.2 / 2e8},
        ResolutionRow{10, 2 / 1e8},         ResolutionRow{INFINITY, 20 / 1e8}};
    if (U.back() == 'V')
        resolution = resolutionByMagnitude(volts, G);
    else if (U.back() == 'A')
        resolution = resolutionByMagnitude(kAmps, G);
}

// The limits are tested on the floor of the value: a fraction above kDumpFieldMax still fits,
// while a fraction below kDumpFieldMin does not.
bool fitsFactorField(double value) {
    if (!std::isfinite(value)) return false;
    const double whole = std::floor(value);
    return whole >= static_cast<double>(kDumpFieldMin) &&
           whole <= static_cast<double>(kDumpFieldMax);
}

// Raises Overflow before any text is built, so sendFactorCommand puts nothing on the link for a
// value that does not fit.
std::string factorCommand(char letter, double value) {
    if (!fitsFactorField(value)) throw RuntimeError(kOverflow);
    return std::string(1, letter) + wholeNumberText(value);
}

void sendFactorCommand(RunState& run, char letter, double value) {
    run.link.exchangeCommand(factorCommand(letter, value));
}

std::optional<std::string> decimalFactorText(double value) {
    if (!fitsFactorField(value)) return std::nullopt;
    std::string text = numberText(value, '.');
    if (!plainDecimal(text)) return std::nullopt;
    return text;
}

// The error is relative to R, not N: R = 100 and N = 99 give 1 percent. The work is done in double
// and narrowed to single only at the end.
float percentError(double R, double N) {
    return toSingle(checkedFinite(checkedDivide(checkedFinite(R - N), R) * 100));
}

// Lowers the factor by E percent: 20000 with E = 1 becomes 19800. The product is checked before
// the division by 100, so an overflow there is not hidden.
double gainFromPercentError(double factor, float E) {
    return checkedFinite(factor - checkedFinite(factor * static_cast<double>(E)) / 100);
}

// Both limits belong to the band.
bool inBand(const GainBand& band, double F) {
    return F >= band.low && F <= band.high;
}

// Call it only for an F outside the band: whatever is not below `low` is reported as above `high`.
void refuseGain(RunState& run, const GainBand& band, double F) {
    run.window.beep();
    const bool low = F < band.low;
    note(run, kRefusedNote,
         std::string(kBandExceeded) + ": " + (low ? band.lowText : band.highText));
    std::string lines = std::string(low ? band.lowText : band.highText) + "\r\r";
    if (band.limitLines) {
        lines += "New Cal Factor = " + numberText(F) + "\r\r";
        lines += std::string(low ? "Lower Limit = " : "Upper Limit = ") +
                 numberText(low ? band.low : band.high) + "\r\r";
    }
    appendLog(run, lines);
    problemBox(run, band.boxTitle);
    if (band.waitAfterBox > 0) waitSeconds(run.clock, band.waitAfterBox);
}

// The command goes first, so if it raises, the log gets no line for this factor.
void sendGain(RunState& run, char letter, double F, bool negativePoint) {
    sendFactorCommand(run, letter, F);
    appendLog(run,
              std::string(negativePoint ? "\rNEG = " : "\rPOS = ") + wholeNumberText(F) + "\r");
}

void readingTooLow(RunState& run) {
    appendLog(run, " - Reading Too Low!\r\r");
    problemBox(run, "Problem Detected");
    waitSeconds(run.clock, 1);
}

// The box shows the window's whole text as it stands, so what it should show must be there before
// the call.
void problemBox(RunState& run, const char* title) {
    run.window.messageBox(run.window.text(), title, BoxIcon::Information);
}

void reportCalculationError(RunState& run, const RuntimeError& error) {
    calculationErrorBox(run.window, error);
}

// N and G are also stored in the run as they are parsed, while R and the unit live only in the
// returned point. The unit comes from the range text alone.
TestPoint readTestPoint(RunState& run, const ValueTextRules& rules) {
    const HostRecordWorking& w = run.record.working;
    TestPoint point;
    point.N = run.N = parseFiniteValueText(w.nominal, rules).value;
    point.R = parseFiniteValueText(w.reading, rules).value;
    const ValueText range = parseFiniteValueText(w.range, rules);
    point.G = run.G = range.value;
    point.U = range.unit;
    return point;
}

bool negativeNominal(const RunState& run) {
    return negativeNominal(run.record.working.nominal);
}

// Tests the text, not the number: "-0" counts as negative, and a minus after a leading space does
// not.
bool negativeNominal(std::string_view nominal) {
    return nominal.starts_with('-');
}

namespace {

void failedDump(RunState& run, const FactorDumpRules& rules) {
    appendLog(run, "Failed\r");
    if (rules.problemBox) problemBox(run, "Problem Detected");
}

} // namespace

std::optional<ReadDump> readFactorDump(RunState& run, FactorDumpRules rules) {
    appendLog(run, "Getting Cal Factors...");
    AskedReply first, second;
    const auto drop = [&] { first = ask(run.link, kFactorDumpQuery); };
    const auto keep = [&] { second = ask(run.link, kFactorDumpQuery); };
    // Each query is passed over separately, so a first one that raises does not stop the second;
    // its reply then stays as initialised.
    if (rules.passOverErrors) {
        passOver(drop);
        passOver(keep);
    } else {
        drop();
        keep();
    }
    std::string why;
    if (auto confirmed = confirmedReply(run.link, first, second, "", why))
        return ReadDump{
            {std::move(confirmed->reply), std::move(confirmed->check), replyEndOf(run.link)},
            rules};
    noteRefusedReply(run, kFactorDumpQuery, second.reply, why);
    failedDump(run, rules);
    return std::nullopt;
}

// An unreadable field is reported like a failed dump, under the rules the dump was read with.
std::optional<double> dumpFactor(RunState& run, const ReadDump& dump, int column) {
    std::string why;
    const auto factor = dumpFieldNumber(dump.dump, {column, kDumpFieldWidth}, why);
    if (factor) return factor;
    noteRefusedReply(run, kFactorDumpQuery, dump.dump.reply, why);
    failedDump(run, dump.rules);
    return std::nullopt;
}

// False means only that the field could not be read. Without a column or a dump it returns true
// and leaves `factor` as it was.
bool useDumpFactor(RunState& run, const std::optional<ReadDump>& dump, int column, double& factor) {
    if (column <= 0 || !dump) return true;
    const auto read = dumpFactor(run, *dump, column);
    if (!read) return false;
    factor = *read;
    return true;
}

void noteDumpFactors(RunState& run, const ReadDump& dump,
                     std::initializer_list<std::pair<const char*, int>> named) {
    std::vector<std::pair<std::string, double>> held;
    for (const auto& [name, column] : named) {
        std::string why;
        if (column <= 0) continue;
        // An unreadable field is left out here without failing the dump.
        if (const auto factor = dumpFieldNumber(dump.dump, {column, kDumpFieldWidth}, why))
            held.emplace_back(name, *factor);
    }
    if (!held.empty()) noteFactorsUsed(run, 0, std::move(held));
}

} // namespace caltrim
