// SPDX-License-Identifier: GPL-3.0-or-later
// The factor map of a family whose factor commands are K615/K819 letter
// commands ("P268461846"): the family says which factor each letter sets in
// a run and which factor the run's test point aimed at; the commands and
// notes of the run say what became of it.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "history/factor_series.h"

namespace caltrim {

// A factor as one run of the family sets it.
struct LetterFactor {
    FactorId factor;
    // As found, when the run read it.
    std::optional<double> found;
    // The stored factor is the command's number times `times` over `over`:
    // a command that carries five times the factor has over = 5.
    double times = 1, over = 1;
};

// A factor the command carries as it stands, not read before.
inline LetterFactor storedAsSent(FactorId factor) {
    LetterFactor f;
    f.factor = std::move(factor);
    return f;
}

// Reads a factor command; letterCommand for the whole numbers of the
// calibrator's factor commands.
using CommandReader = std::optional<LetterCommand> (*)(std::string_view command);

// The factor a letter sets in the run; none for a letter that sets no factor.
using LetterTarget = std::function<std::optional<LetterFactor>(char letter)>;
// The factor the run's test point aimed at; none when it cannot be told.
using AimedFactor = std::function<std::optional<LetterFactor>()>;

// Whether a command with `outcome` went out and may have been carried out
// without an acknowledgement (kSentUnacknowledgedOutcome, kInterruptedOutcome).
bool mayHaveSet(std::string_view outcome);

// The events of one run:
// - each factor that letter commands set: Adjusted when one of its commands
//   was accepted (the last accepted one gives `left` and `command`), Failed
//   otherwise (with the last command sent), in the order of their first
//   commands;
// - a run that sent no factor command: Refused for the aimed factor when the
//   run noted a refusal (kRefusedNote), else Failed for it; none when it
//   cannot be told, or when the run sent nothing and ended without its
//   verdict (an As Found run, which never meant to adjust).
std::vector<FactorEvent> letterFactorEvents(const HistoryRun& run, const LetterTarget& target,
                                            const AimedFactor& aimed,
                                            CommandReader read = letterCommand);

} // namespace caltrim
