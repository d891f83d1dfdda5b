// SPDX-License-Identifier: GPL-3.0-or-later
// One command to a calibrator by hand, with the suite's serial settings and
// exchange rules.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace caltrim {
class History;
class RunStationSettings;
} // namespace caltrim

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

// Whether `command` stores a factor on a calibrator of the suite: a letter
// that some K615/K819 family sets a factor with (P, N, Z) or a prefix of the
// E367's factor commands (Z, F80/R16/Z, F80/R15/Z), followed by a number.
// Such a command is sent only when confirmed, and recorded in the history.
bool setsFactor(std::string_view command);

struct SendResult {
    std::string device;
    // OK, NOT ACCEPTED, PORT ERROR (the port failed before the command went
    // out) or SENT, NOT ACKNOWLEDGED (it failed after: the command may have
    // been carried out), as the history names them.
    std::string outcome;
    std::string reply;
    // What the port failed with (PORT ERROR, SENT, NOT ACKNOWLEDGED).
    std::string error;
    // Why the reply was NOT ACCEPTED, unless the reply line shows it (no
    // reply, a reply without its end).
    std::string why;
    // The reply may not be one whole reply read from its start
    // (CalibratorLink::lastReplyJoined).
    bool joined = false;
    // How often the command went out, as the history counts attempts.
    int attempts = 0;
};

// Opens port `port`, sends `command` as the programs do (up to five attempts,
// each waiting for the reply's end), closes the port. The reply is OK when it
// is complete and clean (replyBody) and no refusal (refusedReply); a factor
// command's reply must moreover be the acknowledgement alone on a K615/K819
// (the tester's factor commands need the acknowledgement somewhere in the
// reply, as its programs check them). Anything else is NOT ACCEPTED.
// `history`, when given, hears of the exchange as a program's history does:
// the port opened, the command about to go out (its intent line), and the
// exchange with the outcome judged here.
SendResult sendCommand(RunStationSettings& settings, int port, const std::string& command,
                       Model model, History* history = nullptr);

// How a factor command was confirmed, as the history's note "confirmed"
// tells it.
inline constexpr const char* kConfirmedNote = "confirmed";
inline constexpr const char* kConfirmedAtTerminal = "at the terminal";
inline constexpr const char* kConfirmedByOption = "--yes";
// The program a factor command sent by hand is recorded under.
inline constexpr const char* kSendProgram = "extctrl send";

// Whether standard input is a terminal, where a person can answer.
bool standardInputIsTerminal();
// Asks "set factor COMMAND on COMn? [y/N] " on `prompt` and reads one line
// of `answers`: true for y or yes (any case, blanks around it ignored),
// false for anything else and for no answer at all.
bool confirmedAtTerminal(const std::string& command, int port, std::istream& answers,
                         std::ostream& prompt);

// What sendRecorded did with the history.
struct SendRecord {
    // The history file; none when the history is switched off.
    std::optional<std::string> path;
    // Why a line could not be appended (the first reason), or empty.
    std::string failure;
};

// sendCommand for a factor command, recorded in the station's history as a
// program's run is: program "extctrl send", the time, its run id, who ran it
// where with which build, the port, device and the instrument the station
// names for it with its serial number; an intent line before the command
// goes out; then the run's line with the command, its outcome, reply and
// attempts, the note "confirmed" (`confirmed`) and the exit code (0 for OK,
// 1 otherwise). A line that cannot be appended is told on `err` once; the
// command goes out all the same, as a program's would.
SendResult sendRecorded(RunStationSettings& settings, int port, const std::string& command,
                        Model model, const std::string& confirmed, SendRecord& record,
                        std::ostream& err);

// The exchange for the terminal: port, device, command, reply (or the port's
// error), why it was not accepted and outcome.
void printSent(const SendResult& result, int port, const std::string& command, std::ostream& out);

} // namespace caltrim::extctrl
