// SPDX-License-Identifier: GPL-3.0-or-later
#include "dc/dc_factors.h"

#include <optional>
#include <string>

#include "core/errors.h"
#include "core/factor_adjust.h"
#include "core/k615_protocol.h"
#include "core/text_util.h"
#include "core/value_text.h"
#include "dc/dc_adjust.h"
#include "history/letter_factors.h"

namespace caltrim::dc {

// Works out which factors a recorded DC run changed, using the same build data and rules as the
// adjustment itself. factorEvents finds the build by program name and prepares two lookups, one
// from a command letter and one from the test point. letterFactorEvents receives both and produces
// the events.
bool knowsProgram(std::string_view program) {
    return findBuild(program) != nullptr;
}

namespace {

// The range's value as the program reads it; none when it cannot.
std::optional<double> valueOf(const std::string& text) {
    try {
        // A text with no number reads as 0; a value too large for a double, such as 1E400, gives
        // none.
        return parseFiniteValueText(text).value;
    } catch (const RuntimeError&) {
        return std::nullopt;
    }
}

} // namespace

std::vector<FactorEvent> factorEvents(const HistoryRun& run) {
    const DcBuild* build = findBuild(run.program);
    if (build == nullptr || !run.testPoint) return {};
    const HistoryRun::TestPoint& point = *run.testPoint;
    // Function code "DCI" and range " 30A " make names such as "DCI 30A positive".
    const std::string prefix = point.functionCode + " " + trimBlanks(point.range) + " ";
    const auto gain = [&](const char* which) -> std::optional<LetterFactor> {
        return LetterFactor{.factor = {prefix + which, FactorKind::Gain},
                            .found = run.factorBefore(which)};
    };
    const auto zero = [&]() -> std::optional<LetterFactor> {
        if (!build->zeroPoints) return std::nullopt;
        LetterFactor factor{.factor = {prefix + "zero", FactorKind::Count},
                            .found = run.factorBefore("zero")};
        if (build->dciRule) {
            const auto G = valueOf(point.range);
            // Without the range it is unknown whether a fifth was sent, so no factor is given.
            if (!G) return std::nullopt;
            // Undoes the division made on sending: a sent 8 stands for 40 counts.
            if (zeroSentInFifths(*build, point.functionCode, *G)) factor.times = 5;
        }
        return factor;
    };
    const auto target = [&](char letter) -> std::optional<LetterFactor> {
        if (letter == kPositiveLetter) return gain("positive");
        if (letter == kNegativeLetter) return gain("negative");
        if (letter == kZeroLetter) return zero();
        return std::nullopt;
    };
    const auto aimed = [&]() -> std::optional<LetterFactor> {
        const auto N = valueOf(point.nominal);
        const auto G = valueOf(point.range);
        if (!N || !G) return std::nullopt;
        // Keeps the order of adjustDcFactor, zero before gain, so that the point leads to the
        // factor the program would have chosen.
        if (zeroPoint(*N, *G)) return zero();
        return gain(negativeNominal(point.nominal) ? "negative" : "positive");
    };
    return letterFactorEvents(run, target, aimed);
}

} // namespace caltrim::dc
