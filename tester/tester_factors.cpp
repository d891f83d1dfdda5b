// SPDX-License-Identifier: GPL-3.0-or-later
#include "tester/tester_factors.h"

#include "history/letter_factors.h"

#include <optional>
#include <string>

#include "core/errors.h"
#include "core/reply_shape.h"
#include "core/text_util.h"
#include "core/value_text.h"
#include "history/history.h"
#include "tester/e367_protocol.h"
#include "tester/ietrim.h"

namespace caltrim::tester {
namespace {

constexpr std::string_view kIetrim = "ietrim";
constexpr std::string_view kIetrimKeyin = "ietrim-keyin";
constexpr std::string_view kIepeek = "iepeek";

FactorId slotFactor(int slot) {
    return {"slot " + std::to_string(slot), FactorKind::Count};
}

// The slot of the "stored" note, if the run kept its entry in the factor
// file.
std::optional<int> storedSlot(const HistoryRun& run) {
    const std::string* stored = run.noteValue(kStoredNote);
    if (stored == nullptr || !stored->starts_with(kStoredSlot)) return std::nullopt;
    const std::string_view rest =
        std::string_view(*stored).substr(std::string_view(kStoredSlot).size());
    const auto end = rest.find(kStoredValue);
    const std::string_view digits = rest.substr(0, end);
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    int slot = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        slot = slot * 10 + (c - '0');
    }
    return slot;
}

// The number of a factor text as the calibrator stores it; none for a typed
// text that is no plain number.
std::optional<double> factorValue(std::string_view text) {
    if (!signedDecimal(text)) return std::nullopt;
    try {
        return regionalNumber(text, Regional{});
    } catch (const RuntimeError&) {
        return std::nullopt;
    }
}

// A factor command of ietrim: the factor text after the prefix, and the slot
// the prefix itself names (the continuity current's fixed slots).
struct SlotCommand {
    std::string_view text;
    std::optional<int> slot;
};

std::optional<SlotCommand> slotCommand(std::string_view command) {
    for (const TesterFunction& f : testerFunctions()) {
        if (f.commandPrefix == nullptr || std::string_view(f.commandPrefix) == kFactorPrefix)
            continue;
        if (command.starts_with(f.commandPrefix))
            return SlotCommand{command.substr(std::string_view(f.commandPrefix).size()),
                               f.firstSlot};
    }
    if (command.starts_with(kFactorPrefix))
        return SlotCommand{command.substr(std::string_view(kFactorPrefix).size()), std::nullopt};
    return std::nullopt;
}

FactorEvent commandEvent(const HistoryRun::Command& sent, FactorId factor, std::string_view text) {
    FactorEvent event{.factor = std::move(factor),
                      .outcome = FactorOutcome::Adjusted,
                      .found = std::nullopt,
                      .left = std::nullopt,
                      .command = sent.command};
    // The factor text is what the calibrator stores; a command never
    // acknowledged may have stored it.
    if (sent.outcome == kAcceptedOutcome) {
        event.left = factorValue(text);
    } else if (mayHaveSet(sent.outcome)) {
        event.outcome = FactorOutcome::MaySet;
        event.left = factorValue(text);
    } else {
        event.outcome = FactorOutcome::Failed;
    }
    return event;
}

// A run that sent no factor: refused, or failed, where the factor is known.
std::vector<FactorEvent> unsent(const HistoryRun& run, std::optional<FactorId> target) {
    if (!target) return {};
    const bool refused = run.noteValue(kRefusedNote) != nullptr;
    return {FactorEvent{.factor = std::move(*target),
                        .outcome = refused ? FactorOutcome::Refused : FactorOutcome::Failed,
                        .found = std::nullopt,
                        .left = std::nullopt,
                        .command = {}}};
}

// ietrim keeps no command line in the history: the slot of a "Z" command is
// the one its "stored" note names.
std::vector<FactorEvent> ietrimEvents(const HistoryRun& run) {
    const std::optional<int> stored = storedSlot(run);
    std::vector<FactorEvent> events;
    for (const HistoryRun::Command& sent : run.commands) {
        const auto command = slotCommand(sent.command);
        if (!command) continue;
        const std::optional<int> slot = command->slot ? command->slot : stored;
        if (!slot) continue;
        events.push_back(commandEvent(sent, slotFactor(*slot), command->text));
    }
    if (!events.empty()) return events;
    if (!stored) return {};
    return unsent(run, slotFactor(*stored));
}

// ietrim-keyin sets the resistance factor of the function in use; it never
// knows the slot, so the factor is named by the point's nominal.
std::vector<FactorEvent> keyinEvents(const HistoryRun& run) {
    if (!run.testPoint) return {};
    const std::string nominal = trimBlanks(run.testPoint->nominal);
    if (nominal.empty()) return {};
    const FactorId factor{"resistance " + nominal, FactorKind::Count};
    std::vector<FactorEvent> events;
    for (const HistoryRun::Command& sent : run.commands) {
        const std::string_view command = sent.command;
        if (!command.starts_with(kFactorPrefix)) continue;
        events.push_back(
            commandEvent(sent, factor, command.substr(std::string_view(kFactorPrefix).size())));
    }
    if (!events.empty()) return events;
    return unsent(run, factor);
}

} // namespace

bool knowsProgram(std::string_view program) {
    return program == kIetrim || program == kIetrimKeyin || program == kIepeek;
}

std::vector<FactorEvent> factorEvents(const HistoryRun& run) {
    if (run.program == kIetrim) return ietrimEvents(run);
    if (run.program == kIetrimKeyin) return keyinEvents(run);
    return {};
}

} // namespace caltrim::tester
