// SPDX-License-Identifier: GPL-3.0-or-later
// The checked command exchange of the operator-entry programs: the same
// attempts as CalibratorLink::exchangeCommand, no status text, and a warning
// box showing the command and the calibrator's reply when it was not
// accepted.
#pragma once

#include <string>

#include "core/clock.h"
#include "core/serial_port.h"
#include "core/ui.h"

namespace caltrim {

struct CheckedRules {
    enum class Success {
        // The reply is exactly "*0" CR LF.
        ExactAcknowledgement,
        // "*0" CR LF occurs somewhere in the reply.
        AcknowledgementAnywhere,
    };
    Success success = Success::ExactAcknowledgement;
    // Hourglass pointer on the main window while the exchange runs.
    bool waitCursor = true;
    // Caption and text of the warning box.
    const char* caption = "";
    std::string (*wording)(const std::string& command, const std::string& reply) = nullptr;
};

// Box text of the manual adjust program: names the command and the reply.
std::string commandErrorsWording(const std::string& command, const std::string& reply);
// Box text of the tester programs: the reply under "Error(s) = ".
std::string testerErrorsWording(const std::string& reply, const std::string& productName);

// The manual adjust program (trim-keyin).
CheckedRules keyinCheckedRules();
// The tester adjust utility (ietrim): no pointer change, E367 wording. It
// keeps the returned reply for the factor download itself.
CheckedRules testerAdjustCheckedRules();
// The tester manual adjust (ietrim-keyin).
CheckedRules testerKeyinCheckedRules();

// Whether `reply` counts as accepted under `rules`.
bool checkedReplyAccepted(const std::string& reply, const CheckedRules& rules);

// Opens the port, sends `command` (up to five attempts, as the plain
// exchange), closes the port, shows the warning box when the reply was not
// accepted, and returns the reply. Every step runs with run-time errors
// passed over, so it never raises: an unusable port gives an empty reply and
// the box. `joined`, when given, tells whether the reply was joined from
// several attempts (see CollectedReply); `attempts`, when given, how many
// attempts the exchange made.
std::string exchangeCheckedCommand(SerialPort& port, Clock& clock, Operator& op,
                                   const std::string& command,
                                   const CheckedRules& rules = keyinCheckedRules(),
                                   bool* joined = nullptr, int* attempts = nullptr);

} // namespace caltrim
