// SPDX-License-Identifier: GPL-3.0-or-later
// extctrl: the record file ExtCtrl.dat by hand, for trying a test point
// without the host program; the station's adjustment history and its factor
// drift report; a check of the station and one command to a calibrator by
// hand.
//
//   extctrl show [--for PROGRAM] [FILE]
//   extctrl set [--for PROGRAM] [--file FILE] FIELD=VALUE ...
//   extctrl run [--file FILE] PROGRAM [ARGUMENTS...]
//   extctrl example PROGRAM [--file FILE] [--force]
//   extctrl history [--since DATE] [--program NAME] [--csv] [FILE]
//   extctrl report [--since DATE] [--until DATE] [--program NAME] [--port COMn]
//                  [--instrument TEXT] [--threshold PERCENT] [--count-threshold COUNTS]
//                  [--target PERCENT] [--csv] [-o FILE] [HISTORY]
//   extctrl doctor [--probe COMn [--model k615|e367]]
//   extctrl send COMn TEXT [--model k615|e367] [--yes]
#include <QApplication>
#include <QCoreApplication>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_line.h"
#include "core/version.h"
#include "history/history.h"
#include "platform/child_program.h"
#include "platform/history_file.h"
#include "platform/program.h"
#include "platform/qt_text.h"
#include "platform/station_settings.h"
#include "system/regular_file.h"
#include "system/system_text.h"
#include "tools/extctrl/doctor.h"
#include "tools/extctrl/example_records.h"
#include "tools/extctrl/history_tool.h"
#include "tools/extctrl/record_tool.h"
#include "tools/extctrl/report_tool.h"
#include "tools/extctrl/run_report.h"
#include "tools/extctrl/send_tool.h"

namespace {

namespace fs = std::filesystem;
using namespace caltrim;

// Reads the command line of extctrl and passes it to the code that does the work. main looks its
// first word up in a table of names, usage lines and help texts, gives the remaining words to that
// command's function, and returns the function's result as the exit code. show, set, run and
// example share one option reader; history, report, doctor and send walk their words themselves,
// because their options differ. A line refused through the usage message ends with exit code 2
// before a program is started, a command sent or a report written. The order around Qt matters:
// report sets its environment first and builds its own application object, while main builds one
// for doctor and send alone.
struct Command {
    // Compared letter for letter with the first word of the command line, and again in main's
    // dispatch, so the two spellings must agree.
    std::string_view name;
    std::string_view usage; // one line
    // Ends with its own newline, since help() writes nothing after it.
    std::string_view help;  // what follows the usage line in --help
};

// The order of the rows is the order in which the usage lines are printed. A new command needs a
// row here, a branch in main and its name in the short line that usage() prints. Without the
// branch its name would still be found here and would fall through main to run().
constexpr Command kCommands[] = {
    {"show", "extctrl show [--for PROGRAM] [FILE]",
     "Prints the record's fields by name, control characters escaped (\\r, \\n, \\t,\n"
     "else \\xHH). FILE defaults to ExtCtrl.dat in the current folder. Without --for\n"
     "the file's length picks the record (210, 215 or 245 bytes); --for PROGRAM\n"
     "reads it as that program does. Exit code 0 for a sound record, 1 for a\n"
     "missing, empty, short or oversized file (what is there is still shown).\n"},
    {"set", "extctrl set [--for PROGRAM] [--file FILE] FIELD=VALUE ...",
     "Sets fields of the record (values in UTF-8, stored as Windows-1252; numbers\n"
     "from -32768 to 32767) and leaves the others as they are. A new file takes the\n"
     "record length of --for PROGRAM (else 215 bytes). Every value is checked\n"
     "first: on any refusal nothing is written, exit code 1.\n"},
    {"run", "extctrl run [--file FILE] PROGRAM [ARGUMENTS...]",
     "Starts PROGRAM (beside extctrl, else on PATH) in the folder of the record, as\n"
     "the host does, waits for it, and prints its exit code and what it handed\n"
     "back: restartFlag, rerunCountOut, resultText and every other field it\n"
     "changed (reading for gpibmeter and the typed-value programs), or \"record not\n"
     "written\" when the program left the file as it was; then the boxes it showed\n"
     "and their answers, and the wait it stopped at, if any. FILE must be named\n"
#ifdef _WIN32
     "ExtCtrl.dat. With QT_QPA_PLATFORM=offscreen the program draws its windows\n"
     "nowhere, and a box or entry that no CALTRIM_OPERATOR script answers ends it\n"
     "(exit code 5). Ctrl+C and Ctrl+Break in the console reach the program too,\n"
     "which ends at its next stop with its history line written (exit code 130 or\n"
     "149).\n"
#else
     "ExtCtrl.dat. Without a display, run with QT_QPA_PLATFORM=offscreen (else\n"
     "nothing is started, exit code 4); offscreen, a box or entry that no\n"
     "CALTRIM_OPERATOR script answers ends the program (exit code 5). SIGINT,\n"
     "SIGTERM and SIGHUP are passed on to the program, which ends at its next stop\n"
     "with its history line written (exit code 128 + signal); extctrl waits for it\n"
     "and then ends on the same signal. A second signal stops the waiting: the\n"
     "program goes on, and extctrl says its process id. Killed, extctrl leaves the\n"
     "program to finish its run.\n"
#endif
     "Exit code: the program's (1 when it did not start or crashed).\n"},
    {"example", "extctrl example PROGRAM [--file FILE] [--force]",
     "Writes a typical record for PROGRAM's ordinary test point (the one the\n"
     "guide and the tests use) to FILE, default ExtCtrl.dat in the current folder,\n"
     "and prints it as show does. An existing file is left alone unless --force.\n"
     "Exit code 0 when written, 1 otherwise.\n"},
    {"history", "extctrl history [--since DATE] [--program NAME] [--csv] [FILE]",
     "Prints the adjustment history as a table, one block per run with one row per\n"
     "command, or as CSV. A block names who ran the program, on which station and\n"
     "with which version and revision, the calibrator's identity reply (control\n"
     "characters escaped) and the serial number the station gives for it (and an\n"
     "instrument mismatch), the test point and every other field of the record as\n"
     "read (padding taken off: a blank text shows as \"\"), the factors before, the\n"
     "commands, the factors the accepted commands left (as the drift report names\n"
     "them), the verdict and the notes; what a line written before they were kept\n"
     "lacks shows as unknown. --csv keeps every value as the line has it, the\n"
     "newer fields in columns after the older ones (operator, station, version,\n"
     "revision, instrumentSerial, identity, factorsAfter, testPoint.text5, ...).\n"
     "FILE defaults to the station's history file (CALTRIM_HISTORY, else the\n"
     "settings' [history] path, else caltrim/history.jsonl in the user's data\n"
     "folder). --since takes a date or a time in UTC (2025-03-01,\n"
     "2025-03-01T14:00:00Z); --program keeps one program's runs. Exit code 1 when\n"
     "the file is missing or has damaged lines.\n"},
    {"report",
     "extctrl report [--since DATE] [--until DATE] [--program NAME] [--port COMn] "
     "[--instrument TEXT] [--threshold PERCENT] [--count-threshold COUNTS] [--recent MONTHS] "
     "[--visit-hours HOURS] [--noise PPM] [--count-noise COUNTS] [--target PERCENT] [--csv] "
     "[-o FILE] [HISTORY]",
     "Writes the factor drift report of the adjustment history: one self-contained\n"
     "HTML page (no script, nothing fetched) headed by the station's name, the\n"
     "history's absolute path, its SHA-256 and the lines read; the visits found\n"
     "out of tolerance (the host's error of the reading beyond 100 % of the\n"
     "tolerance) and the factors found other than they were left (changed\n"
     "outside the record); an overview of every factor of every calibrator,\n"
     "worst first (status, last adjusted, last as found, the trend of the factor\n"
     "as left per 30 days over the recent window with its k = 2 uncertainty, days\n"
     "until the threshold at that rate, the last as-found error, the interval the\n"
     "data support); the suggested interval per calibrator; a summary of the\n"
     "period per program and port; for every factor series a chart of the factor\n"
     "as found and as left with its trend, its control chart (the size of each\n"
     "adjustment against the threshold, the drift of the factor as left per 30\n"
     "days between visits), the host's as-found errors against the tolerance\n"
     "and its events; a block to sign. A stored factor does not move between\n"
     "visits: the drift is the factor as left moving from one visit to the next.\n"
     "Sizes are in ppm of unity for gain factors, counts for zero and whole-count\n"
     "factors. Runs of one factor within --visit-hours (default 8) of the first\n"
     "are one visit. The recent window is the --recent months (default 12) up to\n"
     "the newest run; flags count there, named with since when: an adjustment\n"
     "beyond the threshold (--threshold, percent of unity, default 0.1;\n"
     "--count-threshold, default 0.1 % of the factor's own value), three\n"
     "adjustments in a row beyond the noise bound (--noise, ppm, default 5;\n"
     "--count-noise, default 2) and of alternating sign, a drift rate at least\n"
     "twice the series' own median, a factor changed outside the record, a visit\n"
     "found out of tolerance. The interval is the days after an adjustment at\n"
     "which the as-found error reaches --target percent of the tolerance\n"
     "(default 80) at the recent visits' rate. A calibrator is the instrument\n"
     "the station settings name for the port ([instruments]), else the port and\n"
     "its device. --csv writes the series as CSV instead, one row per event in\n"
     "time order. --since and --until take a date or a time in UTC (--until with\n"
     "a date takes in that whole day); --program, --port and --instrument (part\n"
     "of the calibrator's name, any case) keep the runs that match. -o writes FILE\n"
     "(whole or not at all, never the history) instead of standard output.\n"
     "HISTORY defaults as for history. A damaged line is named and skipped. Exit\n"
     "code 1 when the file is missing, has damaged lines or the report could not\n"
     "be written.\n"},
    {"doctor", "extctrl doctor [--probe COMn [--model k615|e367]]",
     "Checks whether this station can run the suite: the settings files, any bad\n"
     "line in them and any group or key no program reads (with the nearest known\n"
     "name); for COM1 to COM9 the device, where it is bound (environment\n"
#ifdef _WIN32
     "CALTRIM_COM<n>, user or system settings, default) and whether Windows has\n"
     "that port (whether it is free shows only on opening it); the GPIB driver\n"
#else
     "CALTRIM_COM<n>, user or system settings, default), whether it is there and\n"
     "whether you may read and write it (else the group to join); the GPIB driver\n"
#endif
     "library gpibmeter loads and its calls; the history file and whether it can be\n"
     "appended (nothing is written). --probe sends the identity query (\"T\" to a\n"
     "K615/K819, the default model; \"V\" to an E367), prints the reply and checks\n"
     "that it is that model's identity; when it is not, the other model's query\n"
     "tells which calibrator answers. Exit code 0 when everything is usable, 1\n"
     "otherwise. A port left to its default device that is absent is no fault; a\n"
     "port bound to a missing device, a device you may not open, a named GPIB\n"
     "library that does not load or lacks a call, a history file that cannot be\n"
     "appended, a bad settings line, an unknown settings group or key and a probe\n"
     "not answered with the model's identity are.\n"},
    {"send", "extctrl send COMn TEXT [--model k615|e367] [--yes]",
     "Sends one command to the calibrator on COMn with the suite's serial settings\n"
     "(9600 baud, 8 data bits, no parity, 1 stop bit) and exchange rules (up to five\n"
     "attempts, each waiting for the reply's \"*0\" CR LF), and prints the reply,\n"
     "control characters escaped, and the outcome: OK, NOT ACCEPTED (no complete\n"
     "reply, a refusal such as \"ERR: UNKNOWN COMMAND\", or a factor command\n"
     "answered with more than the acknowledgement on a K615/K819), PORT ERROR, or\n"
     "SENT, NOT ACKNOWLEDGED (the port failed after the command went out: it may\n"
     "have been carried out). The model defaults to k615.\n"
     "A command that sets a factor (P, N or Z followed by a number, as the K615/K819\n"
     "programs send them; Z, F80/R16/Z or F80/R15/Z followed by one, as the E367's)\n"
     "is first confirmed: \"set factor P1 on COM1? [y/N]\" on a terminal, where only\n"
     "y or yes sends it; without a terminal it is sent only with --yes. It is then\n"
     "recorded in the station's history as a program's run is (program \"extctrl\n"
     "send\", an intent line before it goes out, the note \"confirmed\" saying how):\n"
     "extctrl history shows it, the drift report's summary counts it. Any other\n"
     "command (a query such as T or Y) is sent at once and not recorded.\n"
     "Exit code 0 for OK, 1 otherwise, 3 for a factor command not confirmed\n"
     "(nothing sent).\n"},
};

constexpr const char* kIntroduction =
    "extctrl: the record file ExtCtrl.dat by hand, the adjustment history, a check\n"
    "of the station and commands to a calibrator by hand.\n\n";

// Starts with an empty line because main prints it straight after the list of usage lines.
constexpr const char* kEnvironment =
    "\nEnvironment: CALTRIM_COM<n> (the device of port n), CALTRIM_GPIB_LIBRARY,\n"
#ifdef _WIN32
    "CALTRIM_HISTORY; the station settings in %APPDATA%\\caltrim\\caltrim.ini (the\n"
    "user's) and %PROGRAMDATA%\\caltrim\\caltrim.ini (the machine's), the history\n"
    "by default in %LOCALAPPDATA%\\caltrim\\history.jsonl. extctrl <command> --help\n"
    "says more.\n"
#else
    "CALTRIM_HISTORY; the station settings in $XDG_CONFIG_HOME/caltrim/caltrim.ini\n"
    "and /etc/xdg/caltrim/caltrim.ini. extctrl <command> --help says more.\n"
#endif
    "Exit code 2 for a command line extctrl does not take.\n";

// Returns a pointer into the constant table, so it stays valid as long as the process runs. An
// unknown name gives null, which main must test before it dereferences the result; the match takes
// no abbreviations and no other case.
const Command* commandNamed(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

void printUsageLines(std::ostream& out) {
    bool first = true;
    for (const Command& command : kCommands) {
        // The seven blanks are as wide as "usage: ", so that the commands stand below one another.
        out << (first ? "usage: " : "       ") << command.usage << "\n";
        first = false;
    }
}

// A refused command line: the problem and the command's usage line.
int usage(const std::string& problem, const Command* command = nullptr) {
    // The problem is empty when extctrl is called with no words at all. Then no message is
    // printed, and with no command either, the last branch lists the usage line of each command.
    if (!problem.empty()) std::cerr << "extctrl: " << problem << "\n";
    if (command != nullptr) {
        std::cerr << "usage: " << command->usage << "\n";
    } else if (!problem.empty()) {
        std::cerr << "usage: extctrl show|set|run|example|history|report|doctor|send ... "
                     "(extctrl --help says more)\n";
    } else {
        printUsageLines(std::cerr);
    }
    // The fixed result lets a caller refuse a line and leave in one statement, return usage(...).
    return 2;
}

// Help that was asked for goes to standard output and counts as success, whereas usage() writes to
// standard error and gives 2.
int help(const Command& command) {
    std::cout << "usage: " << command.usage << "\n\n" << command.help;
    return 0;
}

// The bare word "help" is left out on purpose of this test: main takes it as the first word, but
// after a command it may be a file or an argument.
bool isHelp(const std::string& word) {
    return word == "--help" || word == "-h";
}

// What readOptions finds for show, set, run and example. The defaults hold for whatever the line
// leaves out.
struct Options {
    // The record length belonging to the program named by --for, not a number typed by the user.
    // Empty means that --for was not given, and the command then chooses the length itself.
    std::optional<int> length;
    std::string file = "ExtCtrl.dat";
    // Only noted while reading, because readOptions does not know which command's help to print;
    // the caller tests it once the reading has succeeded.
    bool help = false;
    // The words that are neither options nor their values, in the order given: FIELD=VALUE words
    // for set, a file for show, the program and then its arguments for run.
    std::vector<std::string> rest;
};

// Reads --for and --file up to the first other word (for run: the program,
// whose own arguments follow untouched). The error text is empty when all is
// well.
std::string readOptions(const std::vector<std::string>& words, bool stopAtFirstWord,
                        Options& options) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // With stopAtFirstWord, the first plain word closes extctrl's own options. From "--file
        // a/ExtCtrl.dat ietrim --help" the file is set and rest becomes ietrim, --help, so the
        // help request reaches the program and is not answered here. This test must stay ahead of
        // the option tests.
        if (stopAtFirstWord && !options.rest.empty()) {
            options.rest.push_back(word);
        } else if (isHelp(word)) {
            // Reading goes on after this, so a mistake later in the line wins over the help:
            // "--help --for" returns "--for needs a value".
            options.help = true;
        } else if (word == "--for" || word == "--file") {
            // Checked before the index moves on, so that the next line cannot read past the end.
            // The following word is the value whatever it looks like, and stepping over it keeps
            // it from being read as an option. When an option is repeated, the last value holds.
            if (i + 1 == words.size()) return word + " needs a value";
            const std::string& value = words[++i];
            if (word == "--file") {
                options.file = value;
            } else if (!(options.length = extctrl::recordLengthFor(value))) {
                // The lookup is stored first and tested afterwards, so an unknown program leaves
                // length empty; the error text then makes the caller drop these options.
                return "\"" + value + "\" is not a program of the suite";
            }
        } else if (isOption(word)) {
            return "unknown option " + word;
        } else {
            options.rest.push_back(word);
        }
    }
    return {};
}

// Runs one program as the host would and reports what it did to the record. A snapshot before the
// start and one after the end tell whether the record was written, and the bytes of the first let
// printHandedBack tell changed fields from old ones. The program's exit code becomes extctrl's
// own, unless the program crashed or a signal was passed on.
int run(const Options& options, const char* argv0, const Command& command) {
    if (options.rest.empty()) return usage("run needs a program", &command);
    const std::string& program = options.rest.front();
    // Serves two ends: it refuses a name the suite does not know before anything is looked up on
    // disk, and it later tells printHandedBack how long this program's record is.
    const auto length = extctrl::recordLengthFor(program);
    if (!length) return usage("\"" + program + "\" is not a program of the suite", &command);
    // Made absolute because the program is started in the record's folder, taken from this path. A
    // plain "ExtCtrl.dat" has an empty parent; in /tmp/a it becomes /tmp/a/ExtCtrl.dat, whose
    // parent is /tmp/a.
    const fs::path record = fs::absolute(pathFromUtf8(options.file));
    // The folder is free to choose but the name is not, since the program is given no path to the
    // record. The comparison minds upper and lower case.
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
    // Dropping the first word is valid because an empty rest was refused at the top; a program
    // without arguments gives an empty list.
    const std::vector<std::string> arguments(options.rest.begin() + 1, options.rest.end());
    // The program would find no display either (and end at once, having done
    // nothing): the advice, and nothing started.
    if (displayMissing()) {
        std::cout << program << " found no display: run it offscreen, QT_QPA_PLATFORM=offscreen "
                  << "extctrl run " << program;
        for (const std::string& argument : arguments)
            std::cout << " " << argument;
        std::cout << "\n";
        return kNoDisplayExitCode;
    }
    const std::string recordPath = utf8FromPath(record);
    // Must be taken before the program starts: once it has run, the old content can no longer be
    // compared with the new.
    const extctrl::RecordSnapshot before = extctrl::snapshotRecord(recordPath);
    // Gone before extctrl ends on a signal passed on (a kill leaves it in
    // the temporary folder; a program left running writes on into the
    // removed file).
    std::optional<extctrl::RunTranscript> transcript(std::in_place);
    // Returns when the program has ended, could not be started, or is no longer waited for. The
    // transcript's variables go into the program's environment, and the transcript must outlive
    // this call because its lines are read afterwards.
    const ChildEnd end = runChildProgram(*path, arguments, utf8FromPath(record.parent_path()),
                                         transcript->variables());
    // Called on each way out from here on, after that way's messages. Without a passed signal it
    // does nothing and the normal exit code is returned. With one, extctrl ends by the same
    // signal, so that a calling shell sees an interrupted command and not an ordinary exit code.
    const auto endOnSignal = [&] {
        if (end.passedSignal == 0) return;
        // A process ended by a signal neither flushes its streams nor runs destructors, so both
        // are done by hand here, before the signal is raised.
        std::cout.flush();
        transcript.reset();
        endBySignal(end.passedSignal);
    };
    // Tested before the other results: without a start there is no exit code, no process and no
    // change to the record to speak of. A signal may still have arrived meanwhile, hence the call
    // before the return.
    if (!end.started) {
        std::cerr << "extctrl: " << *path << " did not start: " << end.error << "\n";
        endOnSignal();
        return 1;
    }
    if (end.leftRunning) {
        // A second signal: the program goes on to its own end (the record and
        // the history line are its to write), extctrl ends now.
        std::cout << program << " goes on as process " << end.processId << " ("
                  << passedSignalName(end.passedSignal)
                  << " passed on by extctrl), no longer waited for\n";
        // Relies on passedSignal being set whenever leftRunning is. With 0 the call would return,
        // and the lines below would speak of a program that has ended and read a record it may
        // still be writing.
        endOnSignal();
    }
    if (end.crashed) {
        std::cout << program << " crashed (" << end.error << ")";
    } else {
        std::cout << program << " ended with exit code " << end.exitCode;
    }
    // The line is built in pieces: how the program ended, then the signal if there was one, then
    // the newline. So "ended with exit code 130" can be told from the same code without a signal.
    if (end.passedSignal != 0)
        std::cout << ", after " << passedSignalName(end.passedSignal) << " passed on by extctrl";
    std::cout << "\n";
    // The second snapshot is taken only now that the program has ended. A program that left the
    // file as it was is reported as such, since fields printed then would be the ones it was
    // given, not results.
    if (extctrl::recordWritten(before, extctrl::snapshotRecord(recordPath))) {
        extctrl::printHandedBack(recordPath, *length, before.bytes, std::cout);
    } else {
        std::cout << "  record not written\n";
    }
    extctrl::printBoxes(transcript->lines(), std::cout);
    // Comes after the last output, so that an interrupted run still shows its record and boxes
    // before extctrl ends on the signal.
    endOnSignal();
    // A crashed program has no exit code of its own to hand on, so 1 stands for it.
    return end.crashed ? 1 : end.exitCode;
}

// The station's history file, or none (and why) when it is switched off.
std::optional<std::string> stationHistory() {
    // Empty only when the history is switched off; the reason is printed here, so callers just
    // return 1. Whether the file exists is not tested, which leaves that to the code that reads
    // it.
    std::optional<std::string> file = historyFilePath();
    if (!file)
        std::cerr << "extctrl: the history is switched off (CALTRIM_HISTORY is empty); name a "
                     "file\n";
    return file;
}

int history(const std::vector<std::string>& words, const Command& command) {
    extctrl::HistoryView view;
    std::optional<std::string> file;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Answered as soon as it is met: words before it have been checked, words after it are not
        // looked at. "--csv --help --nonsense" prints the help with exit code 0, while "--nonsense
        // --help" is refused.
        if (isHelp(word)) return help(command);
        if (word == "--since" || word == "--program") {
            // Keeps the increment in the next line within the words. That line picks the field of
            // the view itself, not a copy, so one assignment serves both options.
            if (i + 1 == words.size()) return usage(word + " needs a value", &command);
            (word == "--since" ? view.since : view.program) = words[++i];
        } else if (word == "--csv") {
            view.csv = true;
        } else if (isOption(word)) {
            return usage("unknown option " + word, &command);
        } else if (file) {
            // A second file is refused, because taking the last one would silently leave the first
            // unread.
            return usage("history takes one file", &command);
        } else {
            file = word;
        }
    }
    // Must be refused here: printHistory takes a time it cannot read for no limit at all and would
    // print runs of any age.
    if (!view.since.empty() && !extctrl::validSince(view.since)) {
        return usage("--since needs a date or time such as 2025-03-01 or 2025-03-01T14:00:00Z",
                     &command);
    }
    // Asked only when no file was named, so a history that is switched off does not hinder reading
    // a file given by name.
    if (!file) file = stationHistory();
    if (!file) return 1;
    // Gives 1 for a file that cannot be read and also for one with damaged lines, although the
    // sound runs have then been printed.
    return extctrl::printHistory(*file, view, std::cout, std::cerr);
}

// A number option's value, or nullopt when it is none.
std::optional<double> numberOption(const std::string& value) {
    // from_chars does not follow the locale, so the decimal sign is a point everywhere, and it
    // takes no leading blank or plus sign.
    double number = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, number);
    // The whole text must be used up: "0.5" is a number, but for "0.5%" reading stops at the
    // percent sign, ptr is not end, and the value is refused. Whether the number makes sense for
    // its option is not judged here.
    if (ec != std::errc() || ptr != end || value.empty()) return std::nullopt;
    return number;
}

// Collects the options, prepares Qt when a page with charts is wanted, and lets writeReport write
// either to standard output or into a file that takes the old one's place at the end. writeReport
// gives no code when the history could not be read, and that is kept apart from a failure to
// write.
int report(int argc, char** argv, const std::vector<std::string>& words, const Command& command) {
    // Every time of the report is UTC, the dated axes of the charts too (Qt
    // labels them in the process's time zone) and a --since or --until
    // without a zone.
    qputenv("TZ", "UTC");
#ifdef _WIN32
    // The C library may already have read the zone and kept it; setting the variable does not
    // change that, so it is told to read TZ again. The other branch does the same.
    _tzset();
#else
    tzset();
#endif
    extctrl::ReportOptions options;
    std::optional<std::string> file, output;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (isHelp(word)) return help(command);
        // Maps each text option to the member it fills, so one branch below stores all five. A
        // further text option needs a member and a row here, and no new branch.
        static const std::map<std::string, std::string extctrl::ReportOptions::*> kTexts = {
            {"--since", &extctrl::ReportOptions::since},
            {"--until", &extctrl::ReportOptions::until},
            {"--program", &extctrl::ReportOptions::program},
            {"--port", &extctrl::ReportOptions::port},
            {"--instrument", &extctrl::ReportOptions::instrument}};
        // Only says which words take a number; where it goes is decided by the chain of branches
        // below. That chain ends in a plain else for --count-noise, so a name added here without a
        // branch of its own would overwrite the count noise.
        static const std::set<std::string> kNumbers = {
            "--threshold", "--count-threshold", "--recent", "--visit-hours",
            "--noise",     "--count-noise",     "--target"};
        // Settled once for all options with a value, so that each words[++i] below stays within
        // the list.
        const bool takesValue = kTexts.count(word) > 0 || word == "-o" || kNumbers.count(word) > 0;
        if (takesValue && i + 1 == words.size()) return usage(word + " needs a value", &command);
        if (const auto text = kTexts.find(word); text != kTexts.end()) {
            options.*(text->second) = words[++i];
        } else if (word == "-o") {
            output = words[++i];
        } else if (kNumbers.count(word) > 0) {
            // The increment moves i to the value, which is why the message in the next line can
            // quote words[i]. A text such as "five" is refused there and does not become 0.
            const auto number = numberOption(words[++i]);
            if (!number) return usage(word + " needs a number, not \"" + words[i] + "\"", &command);
            // One percent of unity is 10,000 ppm: "--threshold 0.1" is stored as 0.1 * 1e4 = 1000
            // ppm. The other numbers are stored in the unit in which they are typed.
            if (word == "--threshold") {
                // Percent of unity, kept as parts per million.
                options.rules.gainThresholdPpm = *number * 1e4;
            } else if (word == "--count-threshold") {
                options.rules.countThreshold = *number;
            } else if (word == "--recent") {
                options.recentMonths = *number;
            } else if (word == "--visit-hours") {
                options.visitHours = *number;
            } else if (word == "--noise") {
                options.rules.gainNoisePpm = *number;
            } else if (word == "--target") {
                options.rules.targetPercent = *number;
            } else {
                options.rules.countNoise = *number;
            }
        } else if (word == "--csv") {
            options.csv = true;
        } else if (isOption(word)) {
            return usage("unknown option " + word, &command);
        } else if (file) {
            return usage("report takes one history file", &command);
        } else {
            file = word;
        }
    }
    // Looks at the options together after the last word, so their order on the line does not
    // matter, and before the history is looked for or Qt is started.
    if (const std::string problem = extctrl::reportOptionsProblem(options); !problem.empty())
        return usage(problem, &command);
    if (!file) file = stationHistory();
    if (!file) return 1;
    options.station = stationName();
    // The charts are drawn off screen, whatever display there is.
    std::optional<QApplication> application;
    // CSV has no charts, so it needs no application object. For the page, the platform must be in
    // the environment before the QApplication is constructed, because Qt chooses its platform
    // plugin at that moment. The object is held outside this block so that it lives while
    // writeReport draws.
    if (!options.csv) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        useSystemFontsOffscreen();
        quietToolkitNotes();
        application.emplace(argc, argv);
    }
    if (!output) {
        const std::optional<int> code = extctrl::writeReport(*file, options, std::cout, std::cerr);
        // A full disk or a closed pipe may show only when the buffered rest is written, so the
        // stream is flushed before its state is tested.
        std::cout.flush();
        if (!std::cout) {
            std::cerr << "extctrl: the report could not be written to standard output\n";
            return 1;
        }
        // No code means that the history could not be read; that counts as a failure like any
        // other.
        return code.value_or(1);
    }
    // The page never takes the place of the history it is made from (the same
    // file under any name).
    std::error_code same;
    // With an error code argument the comparison does not throw. An output file that does not
    // exist yet, the usual first time, simply gives false and the writing goes on.
    if (std::filesystem::equivalent(pathFromUtf8(*output), pathFromUtf8(*file), same)) {
        std::cerr << "extctrl: -o " << *output << " is the history " << *file
                  << " itself; nothing written\n";
        return 1;
    }
    // Written into a new file beside the old one, which it replaces at the end:
    // whole or not at all, and the CSV of a long history never held.
    std::optional<int> code;
    // Tells two cases apart that both leave code empty: the callback was not reached, so the
    // target could not be prepared, or it ran and the history could not be read.
    bool ran = false;
    // The callback's result decides whether the new file may replace the old one. The locals are
    // captured by reference because code and ran are read after the call.
    const ReplaceResult written = replaceFileBy(*output, [&](RegularFile& target) {
        ran = true;
        RegularFileBuffer buffer(target);
        std::ostream stream(&buffer);
        code = extctrl::writeReport(*file, options, stream, std::cerr);
        // Bytes still held in the buffer have not met the disk yet, so failed() can be trusted to
        // cover them only after this flush.
        stream.flush();
        // A code of 1 counts as a finished report too, because the optional is tested for having a
        // value, not for being 0. So a history with damaged lines still gets its page, and the
        // exit code tells of the damage.
        return code && !buffer.failed();
    });
    // Reading the code without a test relies on a replacement happening only after the callback
    // returned true, which it does only when code is set.
    if (written.replaced) return *code;
    // A history that could not be read has said so; a page that could not be
    // made or written (no such folder, a folder, a full disk) says why here.
    if (ran && !code) return 1;
    std::cerr << "extctrl: " << *output << " not written: " << written.reason << "\n";
    return 1;
}

// The value of --model, checked; the problem text is empty when all is well.
std::string readModel(const std::string& value, extctrl::Model& model) {
    // The caller's model is changed only by a known name; on a problem it keeps its value and the
    // text returned says why.
    const auto named = extctrl::modelNamed(value);
    if (!named) return "--model takes k615 or e367, not \"" + value + "\"";
    model = *named;
    return {};
}

int doctor(const std::vector<std::string>& words, const Command& command) {
    // Both are optional, so that an option that was given can be told from a default; the check
    // after the loop needs this for the model.
    std::optional<int> probe;
    std::optional<extctrl::Model> model;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (isHelp(word)) return help(command);
        if (word == "--probe" || word == "--model") {
            if (i + 1 == words.size()) return usage(word + " needs a value", &command);
            const std::string& value = words[++i];
            if (word == "--probe") {
                // Assigns and tests in one step: text that is no port leaves probe empty and ends
                // in the refusal.
                if (!(probe = extctrl::comNumber(value)))
                    return usage("--probe takes a port such as COM1, not \"" + value + "\"",
                                 &command);
            } else {
                extctrl::Model named{};
                if (auto problem = readModel(value, named); !problem.empty())
                    return usage(problem, &command);
                model = named;
            }
        } else if (isOption(word)) {
            return usage("unknown option " + word, &command);
        } else {
            return usage("doctor takes no argument \"" + word + "\"", &command);
        }
    }
    // Checked after the loop, so that --model may stand before --probe. Without a probe nothing is
    // asked of a calibrator, and the model would have no effect.
    if (model && !probe) return usage("--model goes with --probe", &command);
    return extctrl::runDoctor(probe, model.value_or(extctrl::Model::K615), std::cout);
}

// Exit code of a factor command that was not confirmed: nothing was sent.
constexpr int kNotConfirmedExitCode = 3;

// Takes one of two ways once the line is checked. Text that sets no factor is sent at once and
// leaves no record; text that sets one needs a confirmation first and goes through sendRecorded.
// Nothing reaches the port before the words have been read and the factor question is settled.
int send(const std::vector<std::string>& words, const Command& command) {
    extctrl::Model model = extctrl::Model::K615;
    bool yes = false;
    std::vector<std::string> plain;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (isHelp(word)) return help(command);
        if (word == "--model") {
            if (i + 1 == words.size()) return usage(word + " needs a value", &command);
            if (auto problem = readModel(words[++i], model); !problem.empty())
                return usage(problem, &command);
        } else if (word == "--yes") {
            yes = true;
        } else if (isOption(word)) {
            return usage("unknown option " + word, &command);
        } else {
            plain.push_back(word);
        }
    }
    // The command must arrive as one word: "send COM1 P 1" gives three plain words and is refused,
    // not joined to a command the user may not have meant.
    if (plain.size() != 2) return usage("send takes a port and one command", &command);
    const auto port = extctrl::comNumber(plain[0]);
    if (!port) return usage("\"" + plain[0] + "\" is not a port such as COM1", &command);
    const std::string& text = plain[1];
    if (text.empty()) return usage("the command is empty", &command);
    // Built only after the line has been accepted; both ways of sending below use it.
    RunStationSettings settings(std::cerr);
    // This test alone decides whether the user is asked and whether the history gets a line: P1
    // goes on below, a query such as T ends in this block.
    if (!extctrl::setsFactor(text)) {
        // A query, or no command that stores a factor: sent as it is, not
        // recorded.
        const extctrl::SendResult result = extctrl::sendCommand(settings, *port, text, model);
        extctrl::printSent(result, *port, text, std::cout);
        // Just the accepted outcome counts as success. A refusal, a port error and a command sent
        // without an acknowledgement all give 1, so a script has to read the printed outcome to
        // tell them apart.
        return result.outcome == kAcceptedOutcome ? 0 : 1;
    }
    // A factor command changes the calibrator: sent only when someone says
    // so, and recorded in the history as an adjustment.
    std::string confirmed = extctrl::kConfirmedByOption;
    // With --yes both the terminal test and the question are passed over, which is what lets a
    // script send a factor. The note preset above then says that the option confirmed it.
    if (!yes) {
        // Comes before anything is read, so that text from a pipe or a file is not taken for an
        // answer to the question.
        if (!extctrl::standardInputIsTerminal()) {
            std::cerr << "extctrl: " << text << " sets a factor and there is no terminal to "
                      << "confirm it on; nothing sent. Give --yes to send it without asking.\n";
            return kNotConfirmedExitCode;
        }
        // The question goes to standard error, which keeps standard output for the reply and the
        // outcome even when it is redirected.
        if (!extctrl::confirmedAtTerminal(text, *port, std::cin, std::cerr)) {
            std::cerr << "extctrl: not confirmed; nothing sent\n";
            return kNotConfirmedExitCode;
        }
        confirmed = extctrl::kConfirmedAtTerminal;
    }
    // Filled by sendRecorded. An empty path means that there is no history to write to; a path
    // with a failure text means that the line could not be written.
    extctrl::SendRecord record;
    const extctrl::SendResult result =
        extctrl::sendRecorded(settings, *port, text, model, confirmed, record, std::cerr);
    extctrl::printSent(result, *port, text, std::cout);
    if (!record.path) {
        std::cout << "  history  switched off (CALTRIM_HISTORY is empty): not recorded\n";
    } else if (record.failure.empty()) {
        std::cout << "  history  " << *record.path << "\n";
    } else {
        std::cout << "  history  " << *record.path << " NOT WRITTEN\n";
    }
    // The exit code speaks of the command alone. A history line that was not written shows in the
    // output above but does not turn an accepted command into a failure, as the calibrator has
    // already changed.
    return result.outcome == kAcceptedOutcome ? 0 : 1;
}

int example(const std::vector<std::string>& words, const Command& command) {
    Options options;
    bool force = false;
    std::vector<std::string> rest;
    for (const std::string& word : words) {
        // Taken out before the shared reader sees the words, because that reader does not know
        // --force and would refuse it.
        if (word == "--force") {
            force = true;
        } else {
            rest.push_back(word);
        }
    }
    // Reading does not stop at the first word here, so --file may follow the program, as the usage
    // line shows it.
    if (auto problem = readOptions(rest, false, options); !problem.empty())
        return usage(problem, &command);
    if (options.help) return help(command);
    // The shared reader accepts --for, but here the length comes from the example itself, so the
    // option is refused as if it were unknown. Help is answered before this.
    if (options.length) return usage("unknown option --for", &command);
    if (options.rest.size() != 1) return usage("example takes one program", &command);
    const extctrl::ExampleRecord* record = extctrl::exampleRecord(options.rest.front());
    if (record == nullptr)
        return usage("\"" + options.rest.front() + "\" is not a program of the suite", &command);
    const std::vector<std::string> fields(record->fields.begin(), record->fields.end());
    // Leaves at once when nothing was written, so that an older file in that place is not shown as
    // if it were the example.
    if (extctrl::writeNewRecord(options.file, record->length, fields, force, std::cerr) != 0)
        return 1;
    // Reads the file back from disk, so what is printed is what a program will find there. No
    // length is passed: the file was just written at its record's full length, which is enough to
    // tell the layout.
    const int shown = extctrl::showRecord(options.file, std::nullopt, std::cout, std::cerr);
    if (!record->arguments.empty()) {
        std::cout << record->program << " takes the arguments " << record->arguments
                  << " here: extctrl run " << record->program << " " << record->arguments << "\n";
    }
    // Records of this length carry the FactorFileStem fields, so the program also needs a factor
    // file beside the record; the example does not write that file, hence the hint on how to get
    // it.
    if (record->length == 245) {
        std::cout << record->program
                  << " also reads and writes the unit's factor file UNIT-42.txt in this folder "
                     "(the FactorFileStem fields); \"extctrl run ietrim Download\" fetches it "
                     "from the calibrator\n";
    }
    return shown;
}

} // namespace

// Answers general help and the version first, then finds the command, then dispatches. The names
// compared below must cover the whole table, as the last statement takes whatever is left for run.
int main(int argc, char** argv) {
    const std::vector<std::string> words = commandArguments(argc, argv);
    if (words.empty()) return usage("");
    const std::string& name = words.front();
    if (isHelp(name) || name == "help") {
        std::cout << kIntroduction;
        printUsageLines(std::cout);
        std::cout << kEnvironment;
        return 0;
    }
    if (name == "--version") {
        std::cout << "extctrl " << suiteVersion() << "\n";
        return 0;
    }
    // Tested before the table, so that a mistyped option is called an option and not a command.
    // Options other than help and version belong after the command's name.
    if (isOption(name)) return usage("unknown option " + name);
    const Command* command = commandNamed(name);
    if (command == nullptr) return usage("unknown command \"" + name + "\"");
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    // The serial port watches its device through Qt's own machinery, which
    // needs the application object.
    std::optional<QCoreApplication> application;
    // Declared outside the condition so that the object lives until main returns and covers the
    // whole handler. report is left out because it builds a QApplication itself, and Qt allows one
    // application object in a process.
    if (name == "doctor" || name == "send") application.emplace(argc, argv);
    if (name == "history") return history(rest, *command);
    if (name == "report") return report(argc, argv, rest, *command);
    if (name == "doctor") return doctor(rest, *command);
    if (name == "send") return send(rest, *command);
    if (name == "example") return example(rest, *command);
    Options options;
    // Only run stops at the first plain word: "run --help" prints extctrl's help, while "run
    // ietrim --help" hands --help to the program. For show and set, options may also follow other
    // words.
    if (auto problem = readOptions(rest, name == "run", options); !problem.empty()) {
        return usage(problem, command);
    }
    if (options.help) return help(*command);
    if (name == "show") {
        if (options.rest.size() > 1) return usage("show takes one file", command);
        // A file given as a plain word goes before one given with --file; without either, the
        // default ExtCtrl.dat is shown.
        const std::string file = options.rest.empty() ? options.file : options.rest.front();
        return extctrl::showRecord(file, options.length, std::cout, std::cerr);
    }
    if (name == "set")
        return extctrl::setFields(options.file, options.length, options.rest, std::cerr);
    // Only run can arrive here, because commandNamed has refused unknown names and each other
    // command has returned. argv[0] goes along so that the folder of extctrl itself can be found.
    return run(options, argv[0], *command);
}
