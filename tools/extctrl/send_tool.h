// SPDX-License-Identifier: GPL-3.0-or-later
// One command to a calibrator by hand, with the suite's serial settings and
// exchange rules.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace caltrim {
class RunStationSettings;
}

namespace caltrim::extctrl {

enum class Model { K615, E367 };

// "k615" (the K615/K819 family) or "e367"; none for anything else.
std::optional<Model> modelNamed(std::string_view name);
// The query whose reply names the calibrator and its firmware.
const char* identityQuery(Model model);
// The port number of "COM1" ... (any case); none for anything else.
std::optional<int> comNumber(std::string_view name);

// Whether `reply` is the calibrator's refusal: its text starts with "ERR"
// (after any blanks and line breaks), as both families answer a command they
// do not know or a value they do not take ("ERR: UNKNOWN COMMAND", "ERR 12
// BAD VALUE"), with or without "*0" CR LF after it.
bool refusedReply(std::string_view reply);

struct SendResult {
    std::string device;
    // OK, NOT ACCEPTED or PORT ERROR, as the history names them.
    std::string outcome;
    std::string reply;
    // Why the port could not be used (PORT ERROR).
    std::string error;
    // Why the reply was NOT ACCEPTED, unless the reply line shows it (no
    // reply, a reply without its end).
    std::string why;
    // The reply may not be one whole reply read from its start
    // (CalibratorLink::lastReplyJoined).
    bool joined = false;
};

// Opens port `port`, sends `command` as the programs do (up to five attempts,
// each waiting for the reply's end), closes the port. The reply is OK when it
// is complete and clean (replyBody) and no refusal (refusedReply); a factor
// command's reply must moreover be the acknowledgement alone on a K615/K819
// (the tester's factor commands need the acknowledgement somewhere in the
// reply, as its programs check them). Anything else is NOT ACCEPTED.
SendResult sendCommand(RunStationSettings& settings, int port, const std::string& command,
                       Model model);

// The exchange for the terminal: port, device, command, reply, why it was
// not accepted and outcome.
void printSent(const SendResult& result, int port, const std::string& command, std::ostream& out);

} // namespace caltrim::extctrl
