// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/session.h"

#include <cstdio>
#include <cstdlib>

#include "platform/history_file.h"
#include "platform/qt_text.h"
#include "system/termination.h"
#include "system/text_encoding.h"

namespace caltrim {
namespace {

// Carries a run from its environment variables to the end of the process: script lines answer the
// waits, history lines go to the station's file, and each ending here goes through end().
// exitProcess and endOnRequest write the run's history line first, while stuck, misfit and
// unanswered leave only the transcript's events. The instrument's names come from the station
// settings and have to be set in the history before a line is built from it.
std::string environmentValue(const char* name) {
    return environmentText(name).value_or(std::string());
}

} // namespace

Session Session::fromEnvironment() {
    const std::string transcriptPath = environmentValue("CALTRIM_TRANSCRIPT");
    const std::string scriptPath = environmentValue("CALTRIM_OPERATOR");
    std::optional<OperatorScript> script;
    if (!scriptPath.empty()) script = OperatorScript::fromFile(scriptPath);
    Session session(Transcript(transcriptPath), std::move(script));
    // Set nowhere else, so a session made by a constructor alone writes no history.
    session.keepsHistory_ = true;
    return session;
}

ScriptLine Session::take(std::string_view waitingFor) {
    std::optional<ScriptLine> line;
    if (script_) line = script_->next();
    // stuck does not return, so the line below holds a value; a session without a script ends here
    // too.
    if (!line) stuck(waitingFor);
    return *line;
}

void Session::stuck(std::string_view waitingFor) {
    // The copy ends in a NUL, which %s needs and a string_view does not promise.
    const std::string waiting(waitingFor);
    std::fprintf(stderr, "operator script stuck: waiting for %s\n", waiting.c_str());
    transcript_.stuck(waitingFor);
    end(kStuckExitCode);
}

void Session::unanswered(std::string_view waitingFor) {
    transcript_.stuck(waitingFor);
    end(kUnansweredExitCode);
}

void Session::misfit(const ScriptLine& line, std::string_view waitingFor) {
    std::fprintf(stderr, "operator script: line \"%s\" does not fit\n", line.line.c_str());
    stuck(waitingFor);
}

void Session::writeHistory(int code) {
    nameInstrument();
    appendToHistory(history_.line(code));
}

void Session::writeIntent(const std::string& command) {
    // Returning here also spares such a session the loading of the station settings that
    // nameInstrument would start.
    if (!keepsHistory_) return;
    nameInstrument();
    appendToHistory(history_.intentLine(command));
}

void Session::nameInstrument() {
    // The calibrator as the station names it for the port the run used.
    const StationSettings& settings = stationSettings_.get();
    history_.setInstrument(settings.instrument(history_.instrumentPort()));
    history_.setInstrumentSerial(settings.instrumentSerial(history_.instrumentPort()));
}

void Session::identityAnswered(const std::string& reply) {
    nameInstrument();
    const std::string port = history_.instrumentPort();
    const std::string serial = stationSettings_.get().instrumentSerial(port);
    // The reply is turned into UTF-8 to compare with the settings' text. The match is by whole
    // word in any case: serial 123 is found in "SN 123" but not in "SN 1234".
    if (serial.empty() || mentionsSerial(utf8FromWindows1252(reply), serial) || mismatchTold_)
        return;
    mismatchTold_ = true;
    history_.note(kInstrumentMismatchNote,
                  windows1252FromUtf8("the station gives serial number " + serial + " for " + port +
                                      "; the calibrator's identity does not name it"));
    if (statusSink_)
        statusSink_(windows1252FromUtf8("Serial number " + serial +
                                        " of the station's settings not in the identity!\r"));
}

void Session::appendToHistory(const std::string& line) {
    const std::optional<std::string> path = historyFilePath(stationSettings_);
    if (!path) return;
    const std::string error = appendHistoryLine(*path, line);
    // A history that refuses the intent lines refuses the run's own line for
    // the same reason: told once.
    if (error.empty() || error == historyFailure_) return;
    // Only the latest reason is kept, so failures A, A, B, A are told as A, B, A.
    historyFailure_ = error;
    // The reason is a program text; the console and the transcript take UTF-8.
    const std::string reason = utf8FromWindows1252(error);
    std::fprintf(stderr, "caltrim: history %s not written: %s\n", path->c_str(), reason.c_str());
    transcript_.write(JsonLine("history").utf8("file", *path).utf8("error", reason));
}

void Session::exitProcess(int code) {
    // The end under way is not overtaken by a request that comes meanwhile.
    holdTermination();
    if (keepsHistory_) writeHistory(code);
    end(code);
}

void Session::endOnRequest(int request) {
    const std::string why = "interrupted by signal " + std::to_string(request);
    std::fprintf(stderr, "caltrim: %s: the run ends here, the record left as it is\n", why.c_str());
    // Noted before exitProcess, which builds the history line.
    history_.note("interrupted", why);
    exitProcess(terminationExitCode(request));
}

void Session::end(int code) {
    // Held here as well because stuck and unanswered come without passing exitProcess.
    holdTermination();
    for (SerialPort* port : portsToClose_) {
        // Ending all the same when a port cannot be closed.
        try {
            port->close();
        } catch (...) {
        }
    }
    transcript_.exit(code);
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no destructors and need not flush stdio, hence the closing and flushing by hand
    // above.
    std::_Exit(code);
}

} // namespace caltrim
