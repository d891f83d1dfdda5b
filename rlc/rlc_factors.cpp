#include "rlc/rlc_factors.h"

#include <optional>
#include <string>

#include "core/history.h"
#include "core/k615_protocol.h"
#include "core/range_name.h"
#include "core/value_text.h"
#include "rlc/rlc_adjust.h"

namespace caltrim::rlc {
namespace {

// The function's name and the row its table gives the nominal.
template <typename Row>
std::optional<FactorId> named(const char* function, std::span<const Row> table, double N,
                              char letter) {
    const auto range = rangeRowName(table, N);
    if (!range) return std::nullopt;
    return FactorId{std::string(function) + " " + *range + " " + letter, FactorKind::Count};
}

// The factor that `letter` sets at nominal N on this build; none for a
// letter the build never sends, or a nominal beyond its table.
std::optional<FactorId> factorOf(const RlcBuild& build, char letter, double N) {
    switch (build.function) {
    case Function::TwoWire:
        // "N" is the transfer of the two-wire factor into the four-wire one.
        if (letter == kNegativeLetter) return named("4-wire", fourWireTable(), N, letter);
        if (letter != kPositiveLetter && letter != kZeroLetter) return std::nullopt;
        return named("2-wire", twoWireTable(build), N, letter);
    case Function::FourWire:
        if (letter != kNegativeLetter) return std::nullopt;
        return named("4-wire", fourWireTable(), N, letter);
    case Function::Capacitance:
        if (letter != kPositiveLetter) return std::nullopt;
        return named("capacitance", capacitanceTable(), N, letter);
    case Function::Inductance:
        if (letter != kPositiveLetter) return std::nullopt;
        return named("inductance", inductanceTable(), N, letter);
    case Function::Prt:
        if (letter != kPositiveLetter) return std::nullopt;
        return named("PRT", prtTable(), N, letter);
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

    std::vector<FactorEvent> events;
    for (const HistoryRun::Command& sent : run.commands) {
        const auto command = letterCommand(sent.command);
        if (!command) continue;
        const auto factor = factorOf(*build, command->letter, N);
        if (!factor) continue;
        FactorEvent event{.factor = *factor,
                          .outcome = FactorOutcome::Adjusted,
                          .found = std::nullopt,
                          .left = std::nullopt,
                          .command = sent.command};
        // The command carries the factor itself.
        if (sent.outcome == kAcceptedOutcome)
            event.left = command->value;
        else
            event.outcome = FactorOutcome::Failed;
        events.push_back(std::move(event));
    }
    if (!events.empty()) return events;

    const auto target = factorOf(*build, pointLetter(*build, N), N);
    if (!target) return {};
    const bool refused = run.noteValue(kRefusedNote) != nullptr;
    return {FactorEvent{.factor = *target,
                        .outcome = refused ? FactorOutcome::Refused : FactorOutcome::Failed,
                        .found = std::nullopt,
                        .left = std::nullopt,
                        .command = {}}};
}

} // namespace caltrim::rlc
