// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/calibrator_link.h"

#include <utility>

#include "core/errors.h"
#include "core/exchange_observer.h"

namespace caltrim {

namespace {

// Runs one port operation under `errors`; false when it failed and was
// skipped.
template <typename F> bool portStep(PortErrors errors, F&& operation) {
    if (errors == PortErrors::Raise) {
        operation();
        return true;
    }
    return passOver(operation);
}

// portStep, noting in `result` an operation that failed.
template <typename F> bool portStep(CollectedReply& result, PortErrors errors, F&& operation) {
    const bool done = portStep(errors, std::forward<F>(operation));
    if (!done) result.portFailed = true;
    return done;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool replyComplete(const std::string& reply, bool crLfEndsReply) {
    return endsWith(reply, kReplyTerminator) || (crLfEndsReply && endsWith(reply, "\r\n"));
}

} // namespace

CollectedReply collectReply(SerialPort& port, Clock& clock, const std::string& command,
                            bool crLfEndsReply, PortErrors errors) {
    CollectedReply result;
    collectReplyInto(result, port, clock, command, crLfEndsReply, errors);
    return result;
}

void collectReplyInto(CollectedReply& result, SerialPort& port, Clock& clock,
                      const std::string& command, bool crLfEndsReply, PortErrors errors) {
    std::string& reply = result.reply;
    for (;;) {
        const double t0 = clock.now();
        result.joined = !reply.empty();
        if (portStep(result, errors, [&] { port.write(command + "\r"); })) ++result.writes;
        for (;;) {
            if (endsWith(reply, kReplyTerminator)) break;
            int waiting = 0;
            if (!portStep(result, errors, [&] { waiting = port.waiting(); })) break;
            const double elapsed = clock.now() - t0;
            if (elapsed > kReplyTimeoutSeconds && waiting == 0) break;
            // A babbling line must not hold the attempt open for ever.
            if (elapsed >= kAttemptLimitSeconds) break;
            // A port that counts characters but cannot read them would keep
            // the poll going for ever: a failing read also ends the poll.
            if (!portStep(result, errors, [&] { reply += port.readWaiting(); })) break;
            waitSeconds(clock, kPollSeconds);
        }
        // Characters that came in during the last wait replace what was
        // collected so far.
        int waiting = 0;
        if (portStep(result, errors, [&] { waiting = port.waiting(); }) && waiting > 0) {
            // Late characters are the rest of some reply, not one read from
            // its start.
            if (portStep(result, errors, [&] { reply = port.readWaiting(); })) result.joined = true;
        }
        ++result.attempts;
        if (replyComplete(reply, crLfEndsReply) || result.attempts >= kMaxAttempts) break;
    }
    result.complete = replyComplete(reply, crLfEndsReply);
}

std::string CalibratorLink::exchangeCommand(const std::string& command) {
    lastWhole_ = false;
    const bool afterUnsettled = unsettled_;
    // Until this exchange ends with a reply, it counts as a silent one.
    unsettled_ = true;
    ExchangeObserver* observer = port_.observer();
    auto keep = [&](const char* outcome, const std::string& reply, int attempts) {
        if (observer != nullptr) observer->exchanged({command, outcome, reply, attempts});
    };
    if (observer != nullptr) observer->aboutToSend(command);
    try {
        port_.open();
    } catch (const RuntimeError& error) {
        keep(kPortErrorOutcome, error.description(), 0);
        throw;
    }
    CollectedReply collected;
    try {
        port_.discardInput();
        collectReplyInto(collected, port_, clock_, command, rules_.crLfEndsReply,
                         PortErrors::Raise);
    } catch (const RuntimeError& error) {
        // Once written, the command may have been carried out.
        if (collected.writes > 0)
            keep(kSentUnacknowledgedOutcome, error.description(), collected.writes);
        else
            keep(kPortErrorOutcome, error.description(), 0);
        // Leave the port free for the next exchange; the first error is the
        // one the caller hears of.
        passOver([&] { port_.close(); });
        throw;
    }
    const bool accepted =
        endsWith(collected.reply, kReplyTerminator) || collected.attempts < kMaxAttempts;
    const char* outcome = accepted ? kAcceptedOutcome : kNotAcceptedOutcome;
    keep(outcome, collected.reply, collected.attempts);
    // Every attempt but one that ended the reply was cut or silent.
    const bool settled = collected.complete && collected.attempts == 1;
    lastWhole_ = settled && !collected.joined && !afterUnsettled;
    unsettled_ = !settled;
    if (rules_.logWord && log_ != nullptr) {
        log_->append(std::string(outcome) + "\r");
        log_->redraw();
    }
    port_.close();
    return collected.reply;
}

} // namespace caltrim
