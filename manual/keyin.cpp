// SPDX-License-Identifier: GPL-3.0-or-later
#include "manual/keyin.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "core/checked_exchange.h"
#include "core/errors.h"
#include "core/factor_adjust.h"
#include "core/number_text.h"
#include "core/text_util.h"
#include "core/value_text.h"
#include "history/factor_series.h"

namespace caltrim::manual {
namespace {

// Writes the record with the given value texts and the restart verdict, and
// ends the program.
[[noreturn]] void finish(KeyinRun& keyin, const std::string& resultText,
                         const std::string& reading) {
    RunState& run = keyin.run;
    run.record.resultText = resultText;
    run.record.reading = reading;
    run.record.restartFlag = -1;
    run.record.rerunCountOut = 0;
    writeRecordAndEnd(run.window, run.record, keyin.recordFile, run.history);
}

void sendChecked(KeyinRun& keyin, const std::string& command) {
    RunState& run = keyin.run;
    exchangeCheckedCommand(run.link.port(), run.clock, run.window, command, keyinCheckedRules());
}

// A factor as the calibrator takes it: written with '.' and read back with '.'
// only, so a decimal-comma system sends the same digits. nullopt when the
// calibrator cannot store it as plain digits.
std::optional<std::string> factorText(double F) {
    return decimalFactorText(leadingNumber(numberText(F, '.')));
}

// The history keeps every entry refused by a "Value Out of Range" box.
void refuseValue(RunState& run, const std::string& text) {
    note(run, kRefusedNote, std::string(kValueOutOfRange) + ": " + kValueOutOfRangeTitle);
    run.window.messageBox(text, kValueOutOfRangeTitle, BoxIcon::Information);
}

// An entry whose factor cannot be written as the calibrator stores it: the
// window stays for another entry.
void valueBeyondTheCalibrator(RunState& run) {
    refuseValue(run, "The calibrator cannot store the value entered, which will\r"
                     "not be sent to the calibrator.\r"
                     "Please check the entered value and try again.");
}

void unrecognisedUnits(KeyinRun& keyin, const std::string& typed, double E) {
    const BoxAnswer answer = keyin.run.window.messageBox(
        "The units entered are not recognised by this program -\r\rDo you want to send " + typed +
            " to the calibrator anyway?",
        "Unrecognised Units", BoxIcon::Question, BoxButtons::YesNo);
    if (answer == BoxAnswer::Yes) {
        const auto text = decimalFactorText(E);
        if (!text) return valueBeyondTheCalibrator(keyin.run);
        sendChecked(keyin, "P" + *text);
        finish(keyin, keyin.startResultText, keyin.startResultText);
    }
    finish(keyin, "", "");
}

} // namespace

const char* keyinFunction(const RangeTable& table) {
    if (table.data() == kKeyinInductance.data()) return "inductance";
    if (table.data() == kKeyinCapacitance.data()) return "capacitance";
    return "PRT";
}

const RangeTable* keyinTable(const std::string& unit) {
    if (unit.empty()) return nullptr;
    switch (unit.back()) {
    case 'H':
        return &kKeyinInductance;
    case 'F':
        return &kKeyinCapacitance;
    case 'C':
        return &kKeyinTemperature;
    default:
        return nullptr;
    }
}

void startKeyin(KeyinRun& keyin) {
    RunState& run = keyin.run;
    readHostRecord(run.record, keyin.recordFile);
    run.handback = keyin.recordFile;
    noteTestPoint(run);
    keyin.startResultText = run.record.working.resultText;
    std::string U;
    passOver(
        [&] { U = parseValueText(run.record.working.nominal, pointTextRules(run.regional)).unit; });
    takeSerialPort(run);
    passOver([&] { keyin.entry.setLabelText("UnitLab", U); });
}

void applyManualValue(KeyinRun& keyin) {
    RunState& run = keyin.run;
    try {
        const ValueTextRules rules = pointTextRules(run.regional);
        const ValueText nominal = parseValueText(run.record.working.nominal, rules);
        const double N = nominal.value;
        const std::string& U = nominal.unit;
        // The operator types the number only: it counts in the nominal's unit.
        const std::string typed = keyin.entry.entryText();
        const ValueText entry = parseValueText(typed + U, rules);
        const double E = entry.value;
        const double M = entry.multiplier;

        const RangeTable* table = keyinTable(U);
        if (table == nullptr) {
            unrecognisedUnits(keyin, typed, E);
            return;
        }
        const RangeRow* row = rangeRow(*table, N);
        if (row == nullptr) {
            run.window.messageBox("The nominal " + run.record.working.nominal +
                                      " is outside the adjustable range of this program -\r"
                                      "nothing will be sent to the calibrator.\r"
                                      "Please click Cancel to abort.",
                                  "Nominal Out of Range", BoxIcon::Information);
            return;
        }
        if (N != 0 && std::fabs(E) <= 0.4 * std::fabs(N)) {
            refuseValue(run, "The value entered is < 40% of the nominal and will\r"
                             "not be sent to the calibrator.\r"
                             "Please check the entered value and try again.");
            return;
        }

        const std::string T =
            normaliseNumberText(numberText(checkedDivide(E, M), run.regional.decimalSeparator),
                                row->pattern, run.regional, true) +
            U;
        const double F = checkedFinite(
            regionalNumber(trimBlanks(T.substr(0, T.size() - U.size())), run.regional) *
            row->scale);
        const auto factor = factorText(F);
        if (!factor) return valueBeyondTheCalibrator(run);
        // The reply does not matter: a refused value was shown in the box,
        // and the host restarts the point either way.
        sendChecked(keyin, "P" + *factor);
        finish(keyin, T, T);
    } catch (const RuntimeError& e) {
        calculationErrorBox(run.window, e);
    }
}

void abortManualValue(KeyinRun& keyin) {
    RunState& run = keyin.run;
    if (confirmAbortValue(run.window)) {
        finish(keyin, "", run.record.working.reading);
    }
}

void runKeyin(KeyinRun& keyin) {
    startKeyin(keyin);
    serveEntryWindow(
        keyin.entry, keyin.run.window,
        {[&keyin] { applyManualValue(keyin); }, [&keyin] { abortManualValue(keyin); }});
}

} // namespace caltrim::manual
