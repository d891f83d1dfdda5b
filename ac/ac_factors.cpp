// SPDX-License-Identifier: GPL-3.0-or-later
#include "ac/ac_factors.h"

#include <optional>
#include <string>

#include "ac/ac_adjust.h"
#include "core/errors.h"
#include "core/k615_protocol.h"
#include "core/text_util.h"
#include "core/value_text.h"
#include "history/letter_factors.h"

namespace caltrim::ac {

// Turns the journal of a finished AC run into factor events for the drift report. The program name
// selects the build, and the run's noted factors give the slot. Command letters are then mapped to
// the full-scale or zero factor, using the same zero-point and five-times rules as the adjustment,
// so the two must change together.
bool knowsProgram(std::string_view program) {
    return findBuild(program) != nullptr;
}

std::vector<FactorEvent> factorEvents(const HistoryRun& run) {
    const AcBuild* build = findBuild(run.program);
    // The slot is known once the run read its factors for it.
    if (build == nullptr || !run.testPoint || run.factorsBefore.empty()) return {};
    const HistoryRun::TestPoint& point = *run.testPoint;
    // The first entry is enough: adjustZero notes both of its factors under one slot, and
    // adjustFullScale notes a single one.
    const int slot = run.factorsBefore.front().slot;
    const std::string prefix =
        point.functionCode + " " + trimBlanks(point.range) + " slot " + std::to_string(slot);
    const auto fullScale = [&]() -> std::optional<LetterFactor> {
        return LetterFactor{.factor = {prefix + " full scale", FactorKind::Gain},
                            .found = run.factorBefore("fullScale", slot)};
    };
    const auto zero = [&]() -> std::optional<LetterFactor> {
        const bool fiveTimes =
            zeroSentFiveTimes(*build, point.functionCode, leadingNumber(run.firmware));
        return LetterFactor{.factor = {prefix + " zero", FactorKind::Count},
                            .found = run.factorBefore("zero", slot),
                            .over = fiveTimes ? 5.0 : 1.0};
    };
    const auto target = [&](char letter) -> std::optional<LetterFactor> {
        if (letter == kPositiveLetter) return fullScale();
        if (letter == kZeroLetter) return zero();
        return std::nullopt;
    };
    // Works out from the nominal and range which factor the point was meant to adjust, without
    // looking at a command letter. A value text that cannot be read gives no factor instead of
    // failing the report.
    const auto aimed = [&]() -> std::optional<LetterFactor> {
        try {
            const ValueTextRules rules = valueTextRules(*build, Regional{});
            const double N = parseFiniteValueText(point.nominal, rules).value;
            const double G = parseFiniteValueText(point.range, rules).value;
            return zeroPoint(N, G) ? zero() : fullScale();
        } catch (const RuntimeError&) {
            return std::nullopt;
        }
    };
    return letterFactorEvents(run, target, aimed);
}

} // namespace caltrim::ac
