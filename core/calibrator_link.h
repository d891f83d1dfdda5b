// SPDX-License-Identifier: GPL-3.0-or-later
// The serial command exchange with the calibrator.
#pragma once

#include <string>

#include "core/clock.h"
#include "core/serial_port.h"
#include "core/ui.h"

namespace caltrim {

// A complete reply ends with these four characters.
inline constexpr const char* kReplyTerminator = "*0\r\n";
inline constexpr int kMaxAttempts = 5;
// Seconds between two looks at the port while a reply comes in.
inline constexpr double kPollSeconds = 0.1;
// An attempt ends once this many seconds have passed since the command was
// written and nothing is waiting.
inline constexpr double kReplyTimeoutSeconds = 2.0;
// An attempt ends at the latest this many seconds after its command was
// written, even on a line that never stops sending.
inline constexpr double kAttemptLimitSeconds = 4.0;

struct LinkRules {
    // Append "OK" / "NOT ACCEPTED" and a carriage return to the status text.
    bool logWord = true;
    // A reply ending in CR LF (with or without "*0") also ends the attempts.
    bool crLfEndsReply = false;
};

// How a failing port operation is treated while collecting a reply.
enum class PortErrors {
    // The RuntimeError passes to the caller at once.
    Raise,
    // The operation is skipped and the exchange goes on; a failing look at
    // the waiting characters or a failing read ends that attempt's poll.
    Ignore,
};

struct CollectedReply {
    std::string reply;
    int attempts = 0;
    // The reply is not one reply read from its start: it holds text of an
    // earlier attempt in front of the last one's (a cut text joined to the
    // next reply), or late characters replaced what was collected (the tail
    // of some reply).
    bool joined = false;
    // The reply ended (terminator, or CR LF where that ends it).
    bool complete = false;
    // How often the command went out.
    int writes = 0;
    // A port operation failed and was passed over (PortErrors::Ignore).
    bool portFailed = false;
};

// The attempts of one exchange on a port that is already open and emptied:
// writes `command` + CR, collects until the reply ends with the terminator
// (or with CR LF when `crLfEndsReply`) or the attempt times out (at the latest
// kAttemptLimitSeconds after the write), and repeats up to kMaxAttempts times. The reply is kept
// across attempts, except that characters still waiting after a poll replace everything collected
// so far.
CollectedReply collectReply(SerialPort& port, Clock& clock, const std::string& command,
                            bool crLfEndsReply, PortErrors errors);
// The same into `result`, which holds what was collected when a port error
// passes to the caller (PortErrors::Raise).
void collectReplyInto(CollectedReply& result, SerialPort& port, Clock& clock,
                      const std::string& command, bool crLfEndsReply, PortErrors errors);

class CalibratorLink {
public:
    CalibratorLink(SerialPort& port, Clock& clock, ActionLog* log, LinkRules rules = {})
        : port_(port), clock_(clock), log_(log), rules_(rules) {}

    // Sends `command` + CR and returns the reply (possibly empty or without
    // terminator). Serial errors (RuntimeError) pass to the caller, with the
    // port closed again and no log word.
    std::string exchangeCommand(const std::string& command);

    SerialPort& port() { return port_; }
    const LinkRules& rules() const { return rules_; }

    // Whether the last reply returned is one whole reply read from its start:
    // it ended at the first attempt, nothing replaced what was collected, and
    // the exchange before ended the same way (a cut or silent attempt there
    // may have left the rest or the late start of a reply on its way, which
    // nothing in this one shows: "8" + "8.10 ..." reads 88.1). A reply that
    // is not whole is used only when a whole earlier reply to the same query
    // confirms it (core/asked_twice.h).
    bool lastReplyWhole() const { return lastWhole_; }
    bool lastReplyJoined() const { return !lastWhole_; }

private:
    SerialPort& port_;
    Clock& clock_;
    ActionLog* log_;
    LinkRules rules_;
    bool lastWhole_ = false;
    // The last exchange had a cut or silent attempt (or failed): the next
    // may hear the rest or the late start of its reply first.
    bool unsettled_ = false;
};

} // namespace caltrim
