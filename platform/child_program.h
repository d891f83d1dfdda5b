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
};

// Runs `program` with `arguments` in `directory` and waits for it to end.
ChildEnd runChildProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory);

} // namespace caltrim
