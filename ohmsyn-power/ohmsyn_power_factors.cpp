// SPDX-License-Identifier: GPL-3.0-or-later
#include "ohmsyn-power/ohmsyn_power_factors.h"

#include <optional>
#include <string>

#include "core/errors.h"
#include "core/k615_protocol.h"
#include "core/text_util.h"
#include "core/value_text.h"
#include "history/letter_factors.h"
#include "ohmsyn-power/ohmsyn_power_adjust.h"

namespace caltrim::ohmsyn_power {

// Turns a recorded run of either build into the factor events of its range. factorEvents finds the
// build by program name, then gives letterFactorEvents two ways to name a factor: by the letter of
// a command, or by the test point when a letter is not at hand. A run of another program, or one
// without a test point, yields no events.
bool knowsProgram(std::string_view program) {
    return findBuild(program) != nullptr;
}

std::vector<FactorEvent> factorEvents(const HistoryRun& run) {
    const SynBuild* build = findBuild(run.program);
    if (build == nullptr || !run.testPoint) return {};
    const HistoryRun::TestPoint& point = *run.testPoint;
    const std::string prefix = point.functionCode + " " + trimBlanks(point.range) + " ";
    const auto fullScale = [&]() -> std::optional<LetterFactor> {
        return LetterFactor{.factor = {prefix + "full scale", FactorKind::Gain},
                            .found = run.factorBefore("fullScale")};
    };
    const auto zero = [&]() -> std::optional<LetterFactor> {
        return LetterFactor{.factor = {prefix + "zero", FactorKind::Count},
                            .found = run.factorBefore("zero")};
    };
    // The full-scale letter depends on the build: kNegativeLetter for trim-ohmsyn, kPositiveLetter
    // for trim-watt. Other letters except kZeroLetter name no factor.
    const auto target = [&](char letter) -> std::optional<LetterFactor> {
        if (letter == build->fullScaleLetter) return fullScale();
        if (letter == kZeroLetter) return zero();
        return std::nullopt;
    };
    // Uses the adjust program's own zeroPoint, so report and run agree on the branch; an
    // unreadable nominal or range names no factor.
    const auto aimed = [&]() -> std::optional<LetterFactor> {
        try {
            const double N = parseFiniteValueText(point.nominal).value;
            const double G = parseFiniteValueText(point.range).value;
            return zeroPoint(N, G) ? zero() : fullScale();
        } catch (const RuntimeError&) {
            return std::nullopt;
        }
    };
    return letterFactorEvents(run, target, aimed);
}

} // namespace caltrim::ohmsyn_power
