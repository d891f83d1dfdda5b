// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/letter_factors.h"

#include <algorithm>

#include "history/history.h"

namespace caltrim {

// Folds a run's commands, in the order sent, into one event per factor name: the reader parses
// each command, the target maps its letter to a factor, and the outcome updates that factor's
// event. The aimed factor is asked for only when no command produced an event.
bool mayHaveSet(std::string_view outcome) {
    return outcome == kSentUnacknowledgedOutcome || outcome == kInterruptedOutcome;
}

std::vector<FactorEvent> letterFactorEvents(const HistoryRun& run, const LetterTarget& target,
                                            const AimedFactor& aimed, CommandReader read) {
    std::vector<FactorEvent> events;
    for (const HistoryRun::Command& sent : run.commands) {
        const auto command = read(sent.command);
        if (!command) continue;
        const auto factor = target(command->letter);
        if (!factor) continue;
        auto event = std::find_if(events.begin(), events.end(), [&](const FactorEvent& e) {
            return e.factor.name == factor->factor.name;
        });
        if (event == events.end()) {
            events.push_back({.factor = factor->factor,
                              .outcome = FactorOutcome::Failed,
                              .found = factor->found,
                              .left = std::nullopt,
                              .command = {}});
            // The push may have moved the vector's storage, so the iterator is taken afresh.
            event = events.end() - 1;
        }
        // With times 1 and over 5, a command number of 50 stands for a stored factor of 10.
        const double value = command->value * factor->times / factor->over;
        if (sent.outcome == kAcceptedOutcome) {
            event->outcome = FactorOutcome::Adjusted;
            event->left = value;
            event->command = sent.command;
        } else if (event->outcome != FactorOutcome::Adjusted) {
            // Once a factor is Adjusted, later commands that were not accepted leave its event
            // alone.
            event->command = sent.command;
            // Written and never acknowledged: its value may be the one left.
            if (mayHaveSet(sent.outcome)) {
                event->outcome = FactorOutcome::MaySet;
                event->left = value;
            }
        }
    }
    if (!events.empty()) return events;
    // Commands the reader or the target passed over can still be present here; they keep the run
    // from counting as one that sent nothing.
    if (run.commands.empty() && !run.verdict) return {};
    const auto factor = aimed();
    if (!factor) return {};
    const bool refused = run.noteValue(kRefusedNote) != nullptr;
    return {FactorEvent{.factor = factor->factor,
                        .outcome = refused ? FactorOutcome::Refused : FactorOutcome::Failed,
                        .found = factor->found,
                        .left = std::nullopt,
                        .command = {}}};
}

} // namespace caltrim
