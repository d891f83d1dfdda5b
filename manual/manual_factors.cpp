// SPDX-License-Identifier: GPL-3.0-or-later
#include "manual/manual_factors.h"

#include <optional>
#include <string>

#include "core/errors.h"
#include "core/k615_protocol.h"
#include "core/reply_shape.h"
#include "core/text_util.h"
#include "core/value_text.h"
#include "history/history.h"
#include "history/letter_factors.h"
#include "history/range_name.h"
#include "manual/keyin.h"
#include "manual/readback.h"

namespace caltrim::manual {
namespace {

// The history holds the value texts as read; they are read here with a
// decimal point.
const Regional kPoint{};

// The factor a trim-keyin run sets: the row of the nominal in the table of its
// unit, or, for a unit the program does not know, "units <unit> P" (the typed
// number is sent as it stands). None when the nominal is no value text or
// lies beyond its table.
std::optional<FactorId> keyinFactor(const HistoryRun& run) {
    if (!run.testPoint) return std::nullopt;
    ValueText nominal;
    try {
        nominal = parseValueText(run.testPoint->nominal, pointTextRules(kPoint));
    } catch (const RuntimeError&) {
        return std::nullopt;
    }
    const RangeTable* table = keyinTable(nominal.unit);
    if (table == nullptr)
        return FactorId{"units " + (nominal.unit.empty() ? std::string("(none)") : nominal.unit) +
                            " " + kPositiveLetter,
                        FactorKind::Count};
    return rangeFactor(keyinFunction(*table), *table, nominal.value, kPositiveLetter);
}

// The number of a "P" command as trim-keyin writes it: plain digits, or a
// decimal with a point.
std::optional<double> keyinCommandValue(std::string_view command) {
    if (const auto whole = letterCommand(command); whole && whole->letter == kPositiveLetter)
        return whole->value;
    if (command.size() < 2 || command.front() != kPositiveLetter) return std::nullopt;
    const std::string_view number = command.substr(1);
    if (!plainDecimal(number)) return std::nullopt;
    try {
        return regionalNumber(number, kPoint);
    } catch (const RuntimeError&) {
        return std::nullopt;
    }
}

// A "P" command of trim-keyin, whose number may be a decimal.
std::optional<LetterCommand> keyinCommand(std::string_view command) {
    const auto value = keyinCommandValue(command);
    if (!value) return std::nullopt;
    return LetterCommand{kPositiveLetter, *value};
}

std::vector<FactorEvent> keyinEvents(const HistoryRun& run) {
    const auto factor = keyinFactor(run);
    if (!factor) return {};
    // The command carries the factor itself; the run reads none.
    const auto typed = [&]() { return std::optional<LetterFactor>(storedAsSent(*factor)); };
    return letterFactorEvents(
        run, [&](char) { return typed(); }, typed, keyinCommand);
}

// factorpeek notes the factor it read under the function keyword of its
// command line. A keyword without a table, or a nominal beyond it, leaves
// the range unknown: the factor is then named by the keyword and the nominal
// ("xyz at 1k").
std::vector<FactorEvent> readbackEvents(const HistoryRun& run) {
    std::vector<FactorEvent> events;
    const std::string nominalText = run.testPoint ? trimBlanks(run.testPoint->nominal) : "";
    for (const HistoryRun::Factors& factors : run.factorsBefore) {
        for (const auto& [keyword, value] : factors.values) {
            const ReadbackFunction f = readbackFunction(keyword);
            std::optional<FactorId> factor;
            if (f.table != nullptr && run.testPoint) {
                try {
                    const double N =
                        parseValueText(run.testPoint->nominal, pointTextRules(kPoint)).value;
                    factor = rangeFactor(f.function, *f.table, N, f.letter);
                } catch (const RuntimeError&) {
                }
            }
            if (!factor)
                factor = FactorId{asciiLower(trimBlanks(keyword)) + " at " + nominalText,
                                  FactorKind::Count};
            events.push_back(FactorEvent{.factor = *factor,
                                         .outcome = FactorOutcome::Read,
                                         .found = value,
                                         .left = std::nullopt,
                                         .command = {}});
        }
    }
    return events;
}

} // namespace

bool knowsProgram(std::string_view program) {
    return program == kKeyinProgram || program == kReadbackProgram;
}

std::vector<FactorEvent> factorEvents(const HistoryRun& run) {
    if (run.program == kKeyinProgram) return keyinEvents(run);
    if (run.program == kReadbackProgram) return readbackEvents(run);
    return {};
}

} // namespace caltrim::manual
