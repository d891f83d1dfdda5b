// SPDX-License-Identifier: GPL-3.0-or-later
// One run's automation session: the transcript, when a script answers for the
// operator the script, and the run's adjustment history. Created once at
// program start and passed to every window. Plain C++, no toolkit.
#pragma once

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/serial_port.h"
#include "history/history.h"
#include "platform/operator_script.h"
#include "platform/station_settings.h"
#include "platform/transcript.h"

namespace caltrim {

inline constexpr int kStuckExitCode = 3;
// A run that waited for the operator where nobody can answer (see
// Session::unanswerable).
inline constexpr int kUnansweredExitCode = 5;

class Session {
public:
    // No transcript, a person answers.
    Session() = default;
    Session(Transcript transcript, std::optional<OperatorScript> script)
        : transcript_(std::move(transcript)), script_(std::move(script)) {}

    // From CALTRIM_TRANSCRIPT and CALTRIM_OPERATOR (each used when set and not
    // empty); keeps a history, written at the end to the station's history
    // file.
    static Session fromEnvironment();

    Transcript& transcript() { return transcript_; }
    // What the run read, sent and wrote back; a session that keeps no
    // history collects it all the same and writes nothing.
    History& history() { return history_; }
    bool keepsHistory() const { return keepsHistory_; }
    // True when a script answers for the operator.
    bool scripted() const { return script_.has_value(); }
    // Set at program start when nobody can see the windows (an offscreen
    // platform).
    void setUnseen(bool unseen) { unseen_ = unseen; }
    // True when a wait for the operator would last for ever: nobody sees the
    // windows and no script answers.
    bool unanswerable() const { return unseen_ && !script_; }
    // The station settings, read once per run (warnings to standard error).
    RunStationSettings& stationSettings() { return stationSettings_; }

    // `port` is closed, when open, before the process ends, however it ends
    // (a real port's lock and line settings are released). The port must
    // outlive every end of the session: the entry point's own port.
    void closeAtEnd(SerialPort& port) { portsToClose_.push_back(&port); }

    // The next script line for a wait described by `waitingFor` (UTF-8); with
    // no line left the run is stuck. Only for scripted sessions.
    ScriptLine take(std::string_view waitingFor);

    // The script cannot go on: writes `stuck` and `exit` (and no history line)
    // and ends the process at once with kStuckExitCode.
    [[noreturn]] void stuck(std::string_view waitingFor);
    // The same for a line that does not fit the wait; the line goes to stderr.
    [[noreturn]] void misfit(const ScriptLine& line, std::string_view waitingFor);

    // A wait that nobody can answer (unanswerable), described by `waitingFor`
    // (UTF-8): writes `stuck` and `exit` (and no history line) and ends the
    // process at once with kUnansweredExitCode; the caller has said on
    // standard error what the wait showed.
    [[noreturn]] void unanswered(std::string_view waitingFor);

    // Appends the history line (a failure is noted on standard error and as a
    // `history` event, and changes nothing else), closes the ports given to
    // closeAtEnd, writes `exit` and ends the process at once: no destructors,
    // no buffers flushed, nothing more written anywhere.
    [[noreturn]] void exitProcess(int code);

    // A request to end the process (a signal, a console event: `request` as
    // system/termination.h numbers it) found the run at one of its stops:
    // notes "interrupted" in the history, writes no verdict (the record stays
    // as the host wrote it, unless the run had written it already) and ends
    // as exitProcess does, with terminationExitCode(request).
    [[noreturn]] void endOnRequest(int request);

    // Appends the intent line to send `command` (History::intentLine, with
    // the instrument the station names) to the station's history at once,
    // when the session keeps a history; a failure is told as the history
    // line's is, and the run goes on.
    void writeIntent(const std::string& command);

    // Where the run's status text takes a line the session has to say (the
    // first window to offer itself, the program's main window).
    void offerStatusSink(std::function<void(const std::string& text)> sink) {
        if (!statusSink_) statusSink_ = std::move(sink);
    }
    // The calibrator named itself (History::identity): when the station
    // gives a serial number for the instrument on the run's port and the
    // reply does not hold it, the history notes the mismatch and the status
    // text says so once. The run goes on either way.
    void identityAnswered(const std::string& reply);

private:
    [[noreturn]] void end(int code);
    void writeHistory(int code);
    void nameInstrument();
    // Appends `line` to the station's history file, when there is one.
    void appendToHistory(const std::string& line);

    Transcript transcript_;
    std::optional<OperatorScript> script_;
    History history_;
    bool keepsHistory_ = false;
    bool unseen_ = false;
    RunStationSettings stationSettings_{std::cerr};
    // Why the last write to the history failed (empty: none failed).
    std::string historyFailure_;
    std::vector<SerialPort*> portsToClose_;
    std::function<void(const std::string&)> statusSink_;
    bool mismatchTold_ = false;
};

} // namespace caltrim
