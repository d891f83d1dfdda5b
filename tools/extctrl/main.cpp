// extctrl: the record file ExtCtrl.dat by hand, for trying a test point
// without the host program, and the station's adjustment history.
//
//   extctrl show [--for PROGRAM] [FILE]
//   extctrl set [--for PROGRAM] [--file FILE] FIELD=VALUE ...
//   extctrl run [--file FILE] PROGRAM [ARGUMENTS...]
//   extctrl history [--since DATE] [--program NAME] [--csv] [FILE]
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/system_text.h"
#include "platform/child_program.h"
#include "platform/history_file.h"
#include "tools/extctrl/history_tool.h"
#include "tools/extctrl/record_tool.h"

namespace {

namespace fs = std::filesystem;
using namespace caltrim;

constexpr const char* kUsage =
    "usage: extctrl show [--for PROGRAM] [FILE]\n"
    "       extctrl set [--for PROGRAM] [--file FILE] FIELD=VALUE ...\n"
    "       extctrl run [--file FILE] PROGRAM [ARGUMENTS...]\n"
    "       extctrl history [--since DATE] [--program NAME] [--csv] [FILE]\n"
    "FILE defaults to ExtCtrl.dat in the current folder. --for PROGRAM picks the\n"
    "record length of that program (210, 215 or 245 bytes).\n"
    "history prints the adjustment history (FILE defaults to the station's history\n"
    "file) as a table, one row per command, or as CSV; --since takes a date or a\n"
    "time in UTC (2025-03-01, 2025-03-01T14:00:00Z).\n";

int usage(const std::string& problem) {
    if (!problem.empty()) std::cerr << "extctrl: " << problem << "\n";
    std::cerr << kUsage;
    return 2;
}

struct Options {
    std::optional<int> length;
    std::string file = "ExtCtrl.dat";
    std::vector<std::string> rest;
};

// Reads --for and --file up to the first other word (for run: the program,
// whose own arguments follow untouched). The error text is empty when all is
// well.
std::string readOptions(const std::vector<std::string>& words, bool stopAtFirstWord,
                        Options& options) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (stopAtFirstWord && !options.rest.empty()) {
            options.rest.push_back(word);
        } else if (word == "--for" || word == "--file") {
            if (i + 1 == words.size()) return word + " needs a value";
            const std::string& value = words[++i];
            if (word == "--file") {
                options.file = value;
            } else if (!(options.length = extctrl::recordLengthFor(value))) {
                return "\"" + value + "\" is not a program of the suite";
            }
        } else if (word.rfind("--", 0) == 0) {
            return "unknown option " + word;
        } else {
            options.rest.push_back(word);
        }
    }
    return {};
}

int run(const Options& options, const char* argv0) {
    if (options.rest.empty()) return usage("run needs a program");
    const std::string& program = options.rest.front();
    const auto length = extctrl::recordLengthFor(program);
    if (!length) return usage("\"" + program + "\" is not a program of the suite");
    const fs::path record = fs::absolute(pathFromUtf8(options.file));
    if (record.filename() != "ExtCtrl.dat") {
        std::cerr << "extctrl: the programs read ExtCtrl.dat in the folder they start in, not "
                  << utf8FromPath(record.filename()) << "\n";
        return 2;
    }
    const std::string beside = ownExecutableDirectory(argv0);
    const auto path = findExecutable(program, beside);
    if (!path) {
        std::cerr << "extctrl: " << program << " is neither beside extctrl (" << beside
                  << ") nor on PATH\n";
        return 1;
    }
    const std::vector<std::string> arguments(options.rest.begin() + 1, options.rest.end());
    const ChildEnd end = runChildProgram(*path, arguments, utf8FromPath(record.parent_path()));
    if (!end.started) {
        std::cerr << "extctrl: " << *path << " did not start: " << end.error << "\n";
        return 1;
    }
    if (end.crashed) {
        std::cout << program << " crashed (" << end.error << ")\n";
    } else {
        std::cout << program << " ended with exit code " << end.exitCode << "\n";
    }
    extctrl::printVerdict(utf8FromPath(record), *length, std::cout);
    return end.crashed ? 1 : end.exitCode;
}

int history(const std::vector<std::string>& words) {
    extctrl::HistoryView view;
    std::optional<std::string> file;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--since" || word == "--program") {
            if (i + 1 == words.size()) return usage(word + " needs a value");
            (word == "--since" ? view.since : view.program) = words[++i];
        } else if (word == "--csv") {
            view.csv = true;
        } else if (word.rfind("--", 0) == 0) {
            return usage("unknown option " + word);
        } else if (file) {
            return usage("history takes one file");
        } else {
            file = word;
        }
    }
    if (!view.since.empty() && !extctrl::validSince(view.since)) {
        return usage("--since needs a date or time such as 2025-03-01 or 2025-03-01T14:00:00Z");
    }
    if (!file) file = historyFilePath();
    if (!file) {
        std::cerr << "extctrl: the history is switched off (CALTRIM_HISTORY is empty); name a "
                     "file\n";
        return 1;
    }
    return extctrl::printHistory(*file, view, std::cout, std::cerr);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words = commandArguments(argc, argv);
    if (words.empty()) return usage("");
    const std::string& command = words.front();
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    Options options;
    if (command == "show") {
        if (auto problem = readOptions(rest, false, options); !problem.empty()) {
            return usage(problem);
        }
        if (options.rest.size() > 1) return usage("show takes one file");
        const std::string file = options.rest.empty() ? options.file : options.rest.front();
        return extctrl::showRecord(file, options.length, std::cout, std::cerr);
    }
    if (command == "set") {
        if (auto problem = readOptions(rest, false, options); !problem.empty()) {
            return usage(problem);
        }
        return extctrl::setFields(options.file, options.length, options.rest, std::cerr);
    }
    if (command == "run") {
        if (auto problem = readOptions(rest, true, options); !problem.empty()) {
            return usage(problem);
        }
        return run(options, argv[0]);
    }
    if (command == "history") return history(rest);
    return usage("unknown command \"" + command + "\"");
}
