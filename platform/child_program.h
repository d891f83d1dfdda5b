// SPDX-License-Identifier: GPL-3.0-or-later
// Starting another program of the suite from a tool, as the host does: in a
// given folder, with this process's environment and terminal, and waiting
// for it to end.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace caltrim {

// The program's arguments after its name, as UTF-8 on every system (on
// Windows from the wide command line: argv holds the ANSI code page's).
std::vector<std::string> commandArguments(int argc, char** argv);

// The folder that holds the running executable (`argv0` is main's argv[0],
// used where the system cannot say).
std::string ownExecutableDirectory(const char* argv0);

// The path of executable `name` in `directory`, else on PATH.
std::optional<std::string> findExecutable(const std::string& name, const std::string& directory);

struct ChildEnd {
    bool started = false;
    bool crashed = false;
    int exitCode = 0;
    std::string error; // why it did not start, or how it ended abnormally
    // The first signal (SIGINT, SIGTERM, SIGHUP) this process received while
    // the child ran, passed on to it; 0 for none.
    int passedSignal = 0;
    // A second signal came before the child ended: this process stopped
    // waiting, and the child goes on as process `processId` (its exit code
    // is not known).
    bool leftRunning = false;
    long long processId = 0;
};

// A variable set for the child only: name and value (UTF-8).
struct ChildVariable {
    std::string name;
    std::string value;
};

// Runs `program` with `arguments` in `directory`, with this process's
// environment and `variables`, and waits for it to end. The child is never
// ended from here: should this process end first, however it ends (SIGKILL
// included), the child goes on to the end of its run, since a program cut
// short after it sent a factor leaves no account of it. On Unix, SIGINT,
// SIGTERM and SIGHUP received meanwhile are passed on to the child, which
// ends at its next stop on its own road (its history line written, exit
// code 128 + signal); this process goes on waiting for it
// (ChildEnd::passedSignal), until a second signal stops the waiting
// (ChildEnd::leftRunning): then the caller should end. On Windows the
// console's events reach the child themselves.
ChildEnd runChildProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory,
                         const std::vector<ChildVariable>& variables = {});

// The name of a signal that is passed on ("SIGTERM"), else "signal N".
std::string passedSignalName(int signal);

// Ends this process as `signal` ends it by default (after a child ended by a
// signal passed on to it), so that its parent sees the same; where that is not
// possible, with exit code 128 + signal.
[[noreturn]] void endBySignal(int signal);

} // namespace caltrim
