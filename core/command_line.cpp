// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/command_line.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ostream>

#include "core/version.h"
#include "system/gpib_binding.h"
#include "system/system_places.h"

namespace caltrim {
namespace {

// Answers the command-line options shared by the suite's programs and builds their help from one
// table. answerCommandLine goes through the arguments and either prints an answer and returns an
// exit code, or returns no value so that the run can go on; runArguments gives the arguments
// without the "--" marker. helpText looks the program up by name and appends one section after
// another, with running text wrapped at 79 columns. A name without a table entry gets the general
// sections alone.
constexpr std::size_t kWidth = 79;

// How a program reaches its instrument.
enum class Link {
    Serial,    // port n from the record's serialPort ("COM<n>")
    SerialOne, // always port 1 (a record without serialPort)
    Gpib,      // a GPIB driver library; serialPort holds the meter's address
};

// The strings are literals, which lets the whole table be constexpr. Only `arguments` and `notes`
// may be nullptr, since helpText tests those two; the other strings are read without a test, so a
// field with nothing to say needs "" instead.
struct ProgramHelp {
    // Compared letter for letter, including case, with the name given to findProgram.
    const char* name;
    Link link;
    const char* usage;     // the arguments after the name; "" for none
    const char* does;      // what the program does
    const char* arguments; // what the arguments mean; nullptr for none
    // Goes into the help text as a number and is not measured against a record here, so it has to
    // be kept right by hand.
    int recordBytes;
    const char* reads;  // record fields looked at
    const char* writes; // record fields set
    const char* notes;  // more on the record or the program's own files; nullptr for none
};

// Shared by trim-ac3 and trim-acx; trim-ac has its own text because it also looks at functionCode.
// Neighbouring literals are joined without a gap, so each piece has to bring its own blank at the
// break.
constexpr const char* kAcReads =
    "nominal, range, reading, percentOfSpec, mode (B: As Found, the box says so and nothing is "
    "adjusted or written), rerunCountIn, serialPort, frequency (the frequency the calibrator "
    "reports takes its place)";
// The break falls inside a formula: joined, the two pieces read "rerunCountIn - 1".
constexpr const char* kAcWrites =
    "restartFlag, rerunCountOut (a zero point at 206/207 Hz asks for a re-run with rerunCountIn "
    "- 1), resultText blank";
// Shared by the DC, oscilloscope and simulated-resistance entries. trim-watt has its own text,
// because its flags depend on the kind of point.
constexpr const char* kDcWrites = "restartFlag -1, rerunCountOut 0, resultText blank";
// Given as the note of the adjusting programs that stay silent in As Found mode. The three AC
// programs show a box instead, so their `reads` text covers that mode and they leave the note out.
constexpr const char* kAsFoundQuiet = "In As Found mode (mode B) the program ends at once, "
                                      "without a window, and leaves the record as it was.";
constexpr const char* kResistanceWrites =
    "resultText (the reading as a value text in the nominal's unit; empty when refused), "
    "restartFlag -1, rerunCountOut 0";
// Ends with serialPort, so it suits entries of the Serial kind. trim-2t-a works on port 1 whatever
// the record says and therefore spells out a list without that field.
constexpr const char* kResistanceReads =
    "nominal, reading, percentOfSpec, mode (B: As Found), serialPort";
// Shared by the capacitance, inductance and PRT entries. Unlike the resistance programs, these
// also look at resultText, which they hand back as read.
constexpr const char* kReactiveReads =
    "nominal, reading, percentOfSpec, mode (B: As Found), resultText, serialPort";
constexpr const char* kReactiveWrites =
    "resultText as read (empty when the reading is refused), restartFlag 0, rerunCountOut 0";

// The array takes its size from the entries, so a new program needs no count changed: findProgram
// and programsWithHelp both walk the whole table. Names must be unique, because the first match
// wins. The link kind and the `reads` text have to agree: entries of the Serial kind list
// serialPort, and the two SerialOne entries do not.
constexpr std::array kPrograms{
    ProgramHelp{"trim-ac3", Link::Serial, "",
                "Adjusts one AC voltage or current factor of a K615/K819 calibrator: the zero or "
                "the full-scale factor of the slot for the output frequency, computed from the "
                "host's reading. The newest AC build.",
                nullptr, 215, kAcReads, kAcWrites, nullptr},
    ProgramHelp{"trim-ac", Link::Serial, "",
                "Adjusts one AC voltage or current factor of a K615/K819 calibrator, the earlier "
                "build of trim-ac3: a new full-scale factor must lie within 10 % of the old one, "
                "and from firmware 11 on an ACI point follows the ACI rule.",
                nullptr, 215,
                "functionCode (ACI), nominal, range, reading, percentOfSpec, mode (B: As Found, "
                "the box says so and nothing is adjusted or written), rerunCountIn, serialPort, "
                "frequency (the frequency the calibrator reports takes its place)",
                kAcWrites, nullptr},
    ProgramHelp{"trim-acx", Link::Serial, "",
                "Adjusts one AC voltage or current factor of a K615/K819 calibrator: trim-ac "
                "without the ACI rule and without the problem boxes.",
                nullptr, 215, kAcReads, kAcWrites, nullptr},
    ProgramHelp{"trim-dc", Link::Serial, "",
                "Adjusts the zero, negative or positive DC voltage or current factor of a "
                "K615/K819 calibrator from the host's reading.",
                nullptr, 215,
                "functionCode (DCI), nominal, range, reading, percentOfSpec, mode (B: As Found), "
                "serialPort",
                kDcWrites, kAsFoundQuiet},
    ProgramHelp{"trim-osclevel", Link::Serial, "",
                "Adjusts the gain factor of the K615/K819 oscilloscope amplitude output from the "
                "host's reading. Zero points are not adjusted.",
                nullptr, 215,
                "nominal, range, reading, percentOfSpec, mode (B: As Found), serialPort", kDcWrites,
                kAsFoundQuiet},
    ProgramHelp{"trim-oscref", Link::Serial, "",
                "Adjusts the gain factor of the K615/K819 oscilloscope bandwidth-reference output "
                "from the host's reading. Zero points are not adjusted.",
                nullptr, 215,
                "nominal, range, reading, percentOfSpec, mode (B: As Found), serialPort", kDcWrites,
                kAsFoundQuiet},
    ProgramHelp{"trim-ohmsyn", Link::Serial, "",
                "Adjusts the zero and full-scale factors of the K819 simulated-resistance "
                "(OHMSYN) output from the host's reading.",
                nullptr, 215,
                "nominal, range, reading, percentOfSpec, mode (B: As Found), serialPort", kDcWrites,
                kAsFoundQuiet},
    ProgramHelp{"trim-watt", Link::Serial, "",
                "Adjusts the zero and full-scale factors of the K819 power output from the host's "
                "reading.",
                nullptr, 215,
                "nominal, range, reading, percentOfSpec, mode (B: As Found), rerunCountIn, "
                "serialPort",
                "resultText blank; after a full-scale point restartFlag 0 and rerunCountOut = "
                "rerunCountIn - 1, else restartFlag -1 and rerunCountOut 0",
                kAsFoundQuiet},
    ProgramHelp{"trim-2t", Link::Serial, "",
                "Adjusts a two-wire resistance factor (P) or an x3 resistance factor (Z) of a "
                "K615/K819 calibrator, and at 100 kOhm the four-wire factor too (N), from the "
                "host's reading.",
                nullptr, 215, kResistanceReads, kResistanceWrites, kAsFoundQuiet},
    ProgramHelp{"trim-2t-b", Link::Serial, "",
                "The earlier build of trim-2t, with the window's own caption and a heading: "
                "adjusts a two-wire (P) or x3 (Z) resistance factor, at 100 kOhm the four-wire "
                "factor too (N).",
                nullptr, 215, kResistanceReads, kResistanceWrites, kAsFoundQuiet},
    ProgramHelp{"trim-2t-a", Link::SerialOne, "",
                "The earliest two-wire resistance build: adjusts a two-wire resistance factor (P), "
                "at 100 kOhm the four-wire factor too (N); no x3 points and no range from 500 "
                "MOhm to 5 GOhm.",
                nullptr, 210, "nominal, reading, percentOfSpec, mode (B: As Found)",
                kResistanceWrites, kAsFoundQuiet},
    ProgramHelp{"trim-4t", Link::Serial, "",
                "Adjusts a four-wire resistance factor (N) of a K615/K819 calibrator from the "
                "host's reading; nominals below 0.05 Ohm are zero points.",
                nullptr, 215, kResistanceReads, kResistanceWrites, kAsFoundQuiet},
    ProgramHelp{"trim-farad", Link::Serial, "",
                "Adjusts a capacitance factor (P) of a K615/K819 calibrator from the host's "
                "reading.",
                nullptr, 215, kReactiveReads, kReactiveWrites, kAsFoundQuiet},
    ProgramHelp{"trim-henry", Link::Serial, "",
                "Adjusts an inductance factor (P) of a K615/K819 calibrator from the host's "
                "reading.",
                nullptr, 215, kReactiveReads, kReactiveWrites, kAsFoundQuiet},
    ProgramHelp{"trim-thermo", Link::Serial, "",
                "Adjusts a PRT factor (P) of a K615/K819 calibrator from the host's reading; "
                "negative below 0 degrees.",
                nullptr, 215, kReactiveReads, kReactiveWrites, kAsFoundQuiet},
    ProgramHelp{"trim-keyin", Link::Serial, "",
                "The operator types the value the K615/K819 should display at a capacitance, "
                "inductance or PRT point; it is scaled by the nominal's table and sent as the "
                "factor.",
                nullptr, 215,
                "nominal (its unit's last letter picks the table: H, F or C), resultText, "
                "serialPort",
                "reading and resultText (the value typed; empty after Cancel), restartFlag -1, "
                "rerunCountOut 0",
                "A window closed with its close box ends without writing the record."},
    ProgramHelp{"factorpeek", Link::Serial, "FUNCTION",
                "Reads back the resistance, capacitance, inductance or PRT factor the K615/K819 "
                "holds for the nominal and hands it to the host as a value.",
                "FUNCTION, in any case: res2, res3, res4, cap, ind or prt.", 215,
                "nominal, resultText, serialPort",
                "resultText (the value, or the host's text when nothing could be read), "
                "restartFlag 0, rerunCountOut 0",
                nullptr},
    ProgramHelp{"ietrim", Link::Serial, "FUNCTION RANGE | Download",
                "Adjusts one factor of an E367 tester calibrator per run, keeping a copy of all "
                "140 factors in a factor file; or downloads all 140 into that file.",
                "FUNCTION RANGE adjusts one factor: FUNCTION is CONT_I_Z, CONT_I_F, ACV, INS_R_V, "
                "RCD_I, EBC, AUTOLOOP, EBR or LOOP_R (in any case), RANGE the range value "
                "(ietrim EBR 0.05). Download (exactly so) fills the factor file from the "
                "calibrator.",
                245, "nominal, resultText, serialPort, FactorFileStem1, FactorFileStem2",
                "resultText (the entry for EBR and LOOP_R, else as read), restartFlag -1 after OK "
                "and 0 after Cancel, rerunCountOut 0; a download run writes only the factor file",
                "Factor file: <FactorFileStem1>-<FactorFileStem2>.txt in the current folder "
                "(UNIT-42.txt), the E367's 140 factors. Download writes it; every adjustment "
                "loads it, changes one slot and replaces it whole through a temporary file "
                "beside it. A stem holding / \\ : < > \" | ? * .. or a control character is "
                "refused and no file is read or written."},
    ProgramHelp{"ietrim-keyin", Link::SerialOne, "",
                "Sends the loop or earth bond resistance the operator types to an E367 tester "
                "calibrator.",
                nullptr, 210, "nominal",
                "reading and resultText (the value typed; resultText empty after Cancel), "
                "restartFlag -1, rerunCountOut 0",
                nullptr},
    ProgramHelp{"iepeek", Link::Serial, "KIND",
                "Hands the host one value an E367 tester calibrator measured on the tester under "
                "test.",
                "KIND, exactly so: VoltMeasure, TestVolt, Loop, BondRes, BondCurrent or "
                "TripCurrent. Any other word hands on the calibrator's reply unconverted.",
                215, "serialPort",
                "resultText (the value; empty when none came), restartFlag 0, rerunCountOut 0",
                nullptr},
    ProgramHelp{"gpibmeter", Link::Gpib, "",
                "Takes one reading of a 34401A multimeter over GPIB and hands it to the host.",
                nullptr, 215,
                "functionCode (FREQ waits 1 s before reading), serialPort (the meter's GPIB "
                "primary address on board 0, e.g. 22)",
                "reading (1.0E20 when the meter gave none), restartFlag 0, rerunCountOut 0",
                "A GPIB library that cannot be loaded, or lacks a call the program needs, is "
                "named in a box and the record is not written."},
};

// Returns a pointer into the constant table, which stays valid for the whole run and is not to be
// freed, or nullptr for an unknown name. Callers have to handle nullptr, since a renamed
// executable ends up there.
const ProgramHelp* findProgram(std::string_view name) {
    for (const ProgramHelp& entry : kPrograms) {
        // `name` is a string_view, so this compares the characters and not the two addresses.
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

// Appends `text` in lines of at most kWidth columns (longer words stay
// whole); the first line starts after `first`, the others after `indent`.
void appendWrapped(std::string& out, std::string_view first, std::string_view text,
                   std::size_t indent) {
    // The text in `first` counts towards the width, so a label and the words after it share the 79
    // columns.
    std::string line(first);
    // Tells whether the current line holds a word yet, apart from the label or indent. Without it,
    // a word too long for any line would first push out a line with nothing but the indent.
    bool lineHasWord = false;
    std::size_t at = 0;
    while (at < text.size()) {
        // After the last blank, find gives npos; the minimum turns that into the end of the text,
        // so the last word is taken like the others.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        // Steps over the blank. After the last word this is one past the size of the text, which
        // ends the loop.
        at = end + 1;
        // Two blanks in a row, or one at the start, give an empty word; skipping it reduces any
        // run of blanks to a single one.
        if (word.empty()) continue;
        // The 1 is the blank in front of the word. On a line of 70 characters a word of 8 still
        // fits (70 + 1 + 8 = 79), while a word of 9 makes 80 and starts a new line.
        if (lineHasWord && line.size() + 1 + word.size() > kWidth) {
            out += line + '\n';
            // Replaces the finished line with `indent` blanks; the label in `first` is thus
            // printed once.
            line.assign(indent, ' ');
            lineHasWord = false;
        }
        if (lineHasWord) line += ' ';
        line += word;
        lineHasWord = true;
    }
    // Writes the line still being filled. For an empty text this is `first` alone, so a call adds
    // at least one line.
    out += line + '\n';
}

std::string usageLine(std::string_view program, const ProgramHelp* entry) {
    std::string line = "usage: " + std::string(program) + " [--help | --version]";
    if (entry != nullptr && entry->usage[0] != '\0') line += std::string(" ") + entry->usage;
    return line;
}

void appendInstrument(std::string& out, Link link) {
    switch (link) {
    case Link::Serial:
        out += "\nSerial port:\n";
        appendWrapped(out, "  ",
                      std::string("The record's serialPort (COM<n>) picks port n. Port n opens "
                                  "CALTRIM_COM<n> when set, else COM<n> under [ports] of the "
                                  "station settings, else ") +
                          places::kDefaultDevice +
                          ". 9600 baud, 8 data bits, no parity, 1 stop bit.",
                      2);
        break;
    case Link::SerialOne:
        out += "\nSerial port:\n";
        appendWrapped(out, "  ",
                      std::string("Always port 1 (COM1): CALTRIM_COM1 when set, else COM1 under "
                                  "[ports] of the station settings, else ") +
                          places::kDefaultFirstDevice +
                          ". 9600 baud, 8 data bits, no parity, 1 stop bit.",
                      2);
        break;
    case Link::Gpib:
        out += "\nGPIB:\n";
        appendWrapped(out, "  ",
                      std::string("The driver library is CALTRIM_GPIB_LIBRARY when set, else "
                                  "library under [gpib] of the station settings, else ") +
                          kDefaultGpibLibrary +
                          " (a full path or a name the system searches for). The program "
                          "needs ibdev, ibclr, ibwrt, ibrd and ibonl from it.",
                      2);
        break;
    }
}

void appendEnvironment(std::string& out, const ProgramHelp* entry) {
    out += "\nEnvironment:\n";
    const auto item = [&](std::string_view name, std::string_view text) {
        std::string first = "  " + std::string(name);
        first.resize(std::max<std::size_t>(first.size() + 2, 26), ' ');
        appendWrapped(out, first, text, 26);
    };
    if (entry == nullptr || entry->link != Link::Gpib)
        item("CALTRIM_COM<n>", "the device port n opens (over the station settings)");
    if (entry == nullptr || entry->link == Link::Gpib)
        item("CALTRIM_GPIB_LIBRARY", "the GPIB driver library (over the station settings)");
    item("CALTRIM_HISTORY", "the adjustment history file (over the station settings); set but "
                            "empty: no history");
    item("CALTRIM_OPERATOR", "operator lines acted out in place of a person");
    item("CALTRIM_TRANSCRIPT", "what the program shows, appended as JSON lines");
    item("QT_QPA_PLATFORM", "offscreen runs without a display");
    item("LC_ALL/LC_NUMERIC/LANG", "the decimal separator of values typed and handed back");

    out += "\nStation settings (INI files; a key of the user's file wins):\n";
    appendWrapped(out, "  ", std::string("user: ") + places::kUserSettings, 4);
    appendWrapped(out, "  ", std::string("machine: ") + places::kMachineSettings, 4);
    if (entry == nullptr || entry->link != Link::Gpib)
        appendWrapped(out, "  ", "[ports] COM<n>=DEVICE: the device of port n", 4);
    if (entry == nullptr || entry->link == Link::Gpib)
        appendWrapped(out, "  ", "[gpib] library=LIBRARY: the GPIB driver library", 4);
    appendWrapped(out, "  ",
                  std::string("[history] path=FILE: the adjustment history file; by default ") +
                      places::kDefaultHistory,
                  4);
    appendWrapped(out, "  ", "A bad line is named on standard error and ignored.", 2);
}

void appendExitCodes(std::string& out) {
    out += "\nExit codes:\n";
    appendWrapped(out, "  0  ",
                  "every end of the program's own: adjusted, refused, As Found, cancelled (the "
                  "host reads the verdict from the record, not from the exit code)",
                  5);
    appendWrapped(out, "  1  ",
                  "the record could not be written back, or an unexpected error ended the run", 5);
    appendWrapped(out, "  2  ", "an unknown option; nothing was touched", 5);
    appendWrapped(out, "  3  ",
                  "stuck: the operator script (CALTRIM_OPERATOR) ran out or did not fit", 5);
#ifndef _WIN32
    // Windows always has its desktop to draw on.
    appendWrapped(out, "  4  ",
                  "no display to open (DISPLAY and WAYLAND_DISPLAY unset): run with "
                  "QT_QPA_PLATFORM=offscreen; nothing was touched",
                  5);
#endif
    appendWrapped(out, "  5  ",
                  "offscreen without CALTRIM_OPERATOR, a box or entry window nobody could "
                  "answer (said on standard error); nothing more was written",
                  5);
}

void appendOptions(std::string& out) {
    out += "\nOptions (a person's, never the host's):\n";
    // All three labels are padded to 15 characters to match the indent; a new option needs the
    // same padding.
    appendWrapped(out, "  -h, --help   ", "this text", 15);
    appendWrapped(out, "  --version    ", "the suite's version", 15);
    appendWrapped(out, "  --           ",
                  "the arguments after it are ordinary arguments, even when they start with "
                  "'-'. A negative number (-0.05) is never an option.",
                  15);
}

} // namespace

// Reduces the path a program was started with to the name used in the table.
// "C:\tools\trim-dc.EXE" gives "trim-dc" and "/opt/bin/ietrim" gives "ietrim". A path that ends in
// a separator gives an empty name.
std::string executableName(std::string_view path) {
    // Looks for both separators on every platform, so a backslash in a file name counts as one
    // too.
    const std::size_t slash = path.find_last_of("/\\");
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    std::string name(path);
    // Longer than 4, not just 4: a file called ".exe" keeps its name instead of becoming empty.
    // The test also keeps the substr below within the text.
    if (name.size() > 4) {
        std::string ending = name.substr(name.size() - 4);
        // Lowers a copy of the last four characters, so the rest of the name keeps its case:
        // "Trim-DC.EXE" becomes "Trim-DC", which findProgram does not match. The cast is needed
        // because tolower is undefined for negative char values.
        for (char& c : ending)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ending == ".exe") name.resize(name.size() - 4);
    }
    return name;
}

// Looks at the first characters alone. "-0.05" and "-.5" are values, as is "-5x"; "-", "-x" and
// "-." count as options, and so does "--", which answerCommandLine therefore handles before it
// asks here.
bool isOption(std::string_view argument) {
    if (argument.size() < 1 || argument[0] != '-') return false;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (argument.size() >= 2 && digit(argument[1])) return false;
    if (argument.size() >= 3 && argument[1] == '.' && digit(argument[2])) return false;
    return true;
}

// The first option found decides, and the rest are not looked at: "--help --bad" prints the help
// and returns 0, "--bad --help" reports the unknown option. Ordinary arguments are passed over, so
// an option may also follow them.
std::optional<int> answerCommandLine(std::string_view program,
                                     const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream& err) {
    for (const std::string& argument : arguments) {
        // Has to come before the isOption test, which would take "--" for an option and have it
        // reported as unknown.
        if (argument == "--") break;
        if (!isOption(argument)) continue;
        if (argument == "--help" || argument == "-h") {
            out << helpText(program);
            // Pushes the text out before returning, so that it does not depend on how the caller
            // ends the program.
            out.flush();
            return 0;
        }
        if (argument == "--version") {
            out << program << ' ' << suiteVersion() << '\n';
            out.flush();
            return 0;
        }
        // Goes to `err`, so that `out` carries nothing but requested answers. For an unknown
        // program findProgram gives nullptr and the usage line simply lacks the arguments.
        err << program << ": unknown option " << argument << '\n'
            << usageLine(program, findProgram(program)) << '\n';
        err.flush();
        return kBadOptionExitCode;
    }
    // No value means that nothing was printed and the run may go on; this differs from 0, which
    // says the request has been answered.
    return std::nullopt;
}

std::vector<std::string> runArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> kept = arguments;
    // Takes out the first "--" alone, the same one at which answerCommandLine stops looking. A
    // second one is an ordinary argument: "-- -- x" leaves "-- x".
    const auto end = std::find(kept.begin(), kept.end(), "--");
    if (end != kept.end()) kept.erase(end);
    return kept;
}

std::string helpText(std::string_view program) {
    const ProgramHelp* entry = findProgram(program);
    std::string out = usageLine(program, entry) + "\n\n";
    if (entry == nullptr) {
        appendWrapped(out, "",
                      std::string(program) + " is not a program this suite knows by that name; "
                                             "what every program of the suite obeys:",
                      0);
    } else {
        appendWrapped(out, "", entry->does, 0);
        out += '\n';
        appendWrapped(out, "",
                      "The host starts it in the folder that holds the record file ExtCtrl.dat "
                      "and reads the verdict from there when it ends.",
                      0);
#ifdef _WIN32
        const std::string name(program);
        out += '\n';
        appendWrapped(out, "",
                      "From a console (cmd, PowerShell) start it as " + name + " or " + name +
                          ".com: that console form waits for the program, shows what it prints "
                          "before the next prompt and ends with its exit code (%ERRORLEVEL%, "
                          "$LASTEXITCODE). " +
                          name + ".exe, the window program the host starts, returns at once.",
                      0);
#endif
        out += "\nArguments:\n";
        appendWrapped(out, "  ",
                      entry->arguments != nullptr ? entry->arguments
                                                  : "none: the host starts it without arguments.",
                      2);
        out += "\nRecord: ExtCtrl.dat in the current folder, " +
               std::to_string(entry->recordBytes) + " bytes.\n";
        appendWrapped(out, "  reads:  ", entry->reads, 10);
        appendWrapped(out, "  writes: ", entry->writes, 10);
        appendWrapped(out, "  ", "Every other field goes back as it was read.", 2);
        if (entry->notes != nullptr) {
            out += '\n';
            appendWrapped(out, "", entry->notes, 0);
        }
        appendInstrument(out, entry->link);
    }
    appendEnvironment(out, entry);
    appendExitCodes(out);
    appendOptions(out);
    return out;
}

// Gives the names in table order, as copies that the caller may keep or change.
std::vector<std::string> programsWithHelp() {
    std::vector<std::string> names;
    for (const ProgramHelp& entry : kPrograms)
        names.emplace_back(entry.name);
    return names;
}

} // namespace caltrim
