// SPDX-License-Identifier: GPL-3.0-or-later
#include "rlc/rlc_factors.h"

#include <optional>
#include <string>

#include "core/k615_protocol.h"
#include "core/value_text.h"
#include "history/history.h"
#include "history/letter_factors.h"
#include "history/range_name.h"
#include "rlc/rlc_adjust.h"

namespace caltrim::rlc {
namespace {

// The factor that `letter` sets at nominal N on this build; none for a
// letter the build never sends, or a nominal beyond its table.
std::optional<FactorId> factorOf(const RlcBuild& build, char letter, double N) {
    switch (build.function) {
    case Function::TwoWire:
        // "N" is the transfer of the two-wire factor into the four-wire one.
        if (letter == kNegativeLetter) return rangeFactor("4-wire", fourWireTable(), N, letter);
        if (letter != kPositiveLetter && letter != kZeroLetter) return std::nullopt;
        return rangeFactor("2-wire", twoWireTable(build), N, letter);
    case Function::FourWire:
        if (letter != kNegativeLetter) return std::nullopt;
        return rangeFactor("4-wire", fourWireTable(), N, letter);
    case Function::Capacitance:
        if (letter != kPositiveLetter) return std::nullopt;
        return rangeFactor("capacitance", capacitanceTable(), N, letter);
    case Function::Inductance:
        if (letter != kPositiveLetter) return std::nullopt;
        return rangeFactor("inductance", inductanceTable(), N, letter);
    case Function::Prt:
        if (letter != kPositiveLetter) return std::nullopt;
        return rangeFactor("PRT", prtTable(), N, letter);
    }
    return std::nullopt;
}

} // namespace

bool knowsProgram(std::string_view program) {
    return findRlcBuild(program) != nullptr;
}

std::vector<FactorEvent> factorEvents(const HistoryRun& run) {
    const RlcBuild* build = findRlcBuild(run.program);
    if (build == nullptr || !run.testPoint) return {};
    const double N = parseValueText(run.testPoint->nominal, pointTextRules(*build)).value;
    // The command carries the factor itself; the run reads none.
    const auto factor = [&](char letter) -> std::optional<LetterFactor> {
        const auto id = factorOf(*build, letter, N);
        if (!id) return std::nullopt;
        return storedAsSent(*id);
    };
    return letterFactorEvents(run, factor, [&] { return factor(pointLetter(*build, N)); });
}

} // namespace caltrim::rlc
