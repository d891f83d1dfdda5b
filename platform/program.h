// SPDX-License-Identifier: GPL-3.0-or-later
// Program start: the application object, the automation session from the
// environment, the command line and the regional settings. An entry point
// makes one Program first thing in main() and passes its parts on.
#pragma once

#include <QApplication>
#include <QTimer>
#include <string>
#include <vector>

#include "core/value_text.h"

#include "platform/session.h"
#include "system/termination.h"

namespace caltrim {

// The program's arguments joined by single blanks ("" for none), as program
// text (Windows-1252).
std::string joinedCommandLine(int argc, const char* const* argv);
// The same for arguments already in UTF-8.
std::string joinedCommandLine(const std::vector<std::string>& arguments);

// On Windows a window program has no console of its own: when a console
// started it, what it prints (usage, version, errors) goes there, unless the
// output was redirected. Nothing elsewhere.
void attachParentConsole();

// Answers --help, --version and unknown options (core/command_line.h) and
// ends the process when they ask for it, before anything else of the program
// exists: no window, record, port, history or transcript is touched.
void answerCommandLineOrGoOn(int argc, char** argv);

// The exit code of a program that found no display to open; nothing was done.
inline constexpr int kNoDisplayExitCode = 4;

// Whether the toolkit would find no display to open: on Linux and the other
// Unix systems but macOS, when the window system it would use (QT_QPA_PLATFORM
// unset or empty, or naming only xcb and wayland platforms) has neither
// DISPLAY nor WAYLAND_DISPLAY to connect to. Never on Windows and macOS.
bool displayMissing();

// With no display to open (displayMissing), says so in one line on standard
// error, writes the `exit` event to the transcript and ends the process with
// kNoDisplayExitCode, before the toolkit would abort: nothing else is read,
// written or opened.
void endWithoutDisplay(int argc, char** argv);

// Keeps the toolkit's own notes that mean nothing to an operator (the
// offscreen platform's, a missing runtime folder) off standard error; its
// warnings still show. QT_LOGGING_RULES still wins.
// Before the application object of a program drawn off screen: on Windows
// the offscreen platform looks for fonts in the toolkit's folder beside the
// programs (lib\fonts) and, finding none, measures every text as nothing (a
// chart's dates cut to "2027..."); it is pointed at the system's font folder
// instead (QT_QPA_FONTDIR, unless set), or, where that holds no font, left
// with lib\fonts, where the package puts the face the charts ask for.
// Nothing elsewhere.
void useSystemFontsOffscreen();
void quietToolkitNotes();

namespace detail {
// Attaches before anything of the program can print.
struct ConsoleAttachment {
    ConsoleAttachment() { attachParentConsole(); }
};
// Runs before the application object is made.
struct CommandLineCheck {
    CommandLineCheck(int argc, char** argv) {
        answerCommandLineOrGoOn(argc, argv);
        endWithoutDisplay(argc, argv);
        quietToolkitNotes();
    }
};
} // namespace detail

class Program : private detail::ConsoleAttachment, private detail::CommandLineCheck {
public:
    // `argc` must outlive the Program (pass main's own). --help, --version
    // and an unknown option end the process here. From here on SIGINT,
    // SIGTERM and SIGHUP (on Windows the console's control and shutdown
    // events) end the run at its next stop, a step of a wait or the event
    // loop, through Session::endOnRequest.
    Program(int& argc, char** argv);

    Session& session() { return session_; }
    const std::string& commandLine() const { return commandLine_; }
    const Regional& regional() const { return regional_; }

    // Ends the program: `exit` event, then the process ends at once.
    [[noreturn]] void exit(int code) { session_.exitProcess(code); }

private:
    QApplication application_;
    Session session_;
    std::string commandLine_;
    Regional regional_;
    TerminationWatch termination_;
    // Looks for a request while the event loop runs (a box, a wait for the
    // operator); the waits look for themselves.
    QTimer terminationChecks_;
};

} // namespace caltrim
