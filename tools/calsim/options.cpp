// SPDX-License-Identifier: GPL-3.0-or-later
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "model.h"

namespace calsim {

namespace {

// Converts the whole text or throws, naming the setting through `what`. Both limits are inclusive.
// The text is copied first because strtol needs a terminating zero, which a string_view does not
// promise.
long parseWhole(std::string_view text, std::string_view what, long low, long high) {
    const std::string s(text);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would otherwise refuse a good number.
    errno = 0;
    const long value = std::strtol(s.c_str(), &end, 10);
    // Empty text needs its own test: strtol returns 0 for it with `end` already at the terminator,
    // which would pass as a valid 0 where the range allows it. Text such as "12x" stops at the 'x'
    // and is refused.
    if (s.empty() || *end != '\0' || errno == ERANGE || value < low || value > high)
        throw UsageError(std::string(what) + ": not a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high) + ": " + s);
    return value;
}

double parseSeconds(std::string_view text, std::string_view what) {
    const std::string s(text);
    char* end = nullptr;
    const double value = std::strtod(s.c_str(), &end);
    // strtod also reads "nan" and "inf". A NaN fails both range comparisons, so only isfinite
    // keeps it out. Fractions and exponents pass: "1e2" is 100 seconds.
    if (s.empty() || *end != '\0' || !std::isfinite(value) || value < 0 || value > 3600)
        throw UsageError(std::string(what) + ": not a number of seconds (0 to 3600): " + s);
    return value;
}

// Returns 0 to 15, or -1 for any other character, which unescape tells apart by the sign.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Changes A to Z only and does not depend on the locale; other bytes pass through as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The edits (a character inserted, removed or replaced) from `a` to `b`.
std::size_t editDistance(std::string_view a, std::string_view b) {
    // One row of the edit table is enough: before pass i, row[j] holds the edits from the first i
    // - 1 characters of `a` to the first j of `b`. It starts as 0, 1, 2 and so on, since reaching
    // j characters from nothing takes j insertions.
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous row's value up and to the left, which the writes to `row` would
        // otherwise destroy. row[0] then becomes i, the removals that leave nothing of `a`.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three candidates are a removal, an insertion, and a replacement that costs
            // nothing when the characters match. For "av" to "ac" the row goes from 0 1 2 to 1 0 1
            // and then 2 1 1, so the distance is 1.
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Whether `programs` ("trim-2t, trim-2t-b, factorpeek res2|res3") names the
// program `name`, written in full or without its "trim-".
bool namesProgram(std::string_view programs, const std::string& name) {
    while (!programs.empty()) {
        const auto comma = programs.find(", ");
        const std::string_view entry = programs.substr(0, comma);
        // Only the first word of an entry counts, so "factorpeek res2|res3" is matched as
        // "factorpeek".
        const std::string_view program = entry.substr(0, entry.find(' '));
        if (program == name || program == "trim-" + name) return true;
        // After the last entry the list becomes empty, which ends the loop; otherwise the two
        // characters of ", " are skipped as well.
        programs = comma == std::string_view::npos ? "" : programs.substr(comma + 2);
    }
    return false;
}

} // namespace

std::string unknownFunctionMessage(std::string_view name) {
    // The comparison ignores case, while the message repeats the name as it was typed.
    const std::string wanted = lower(name);
    std::string hint;
    // Tested before the search for a near name, because no function serves these programs and a
    // similar spelling would send the user the wrong way.
    if (wanted == "e367" || namesProgram(kTesterPrograms, wanted)) {
        hint = " (the E367's programs take --model e367 and no function)";
    } else {
        // The function of a program so named, else the nearest name: one
        // edit away for the short names, two for the longer ones.
        std::string_view best;
        // This limit is exclusive: 2 admits one edit for names of up to three characters, 3 admits
        // two edits for longer ones. It shrinks with each better match, so the first of equally
        // near functions wins, and a program match, counted as 0 edits, cannot be displaced.
        std::size_t bestEdits = wanted.size() <= 3 ? 2 : 3;
        for (const Function& f : functions()) {
            const std::size_t edits =
                namesProgram(f.programs, wanted) ? 0 : editDistance(wanted, f.name);
            if (edits < bestEdits) {
                best = f.name;
                bestEdits = edits;
            }
        }
        if (!best.empty()) hint = " (did you mean " + std::string(best) + "?)";
    }
    std::string names;
    for (const Function& f : functions())
        names += (names.empty() ? "" : ", ") + std::string(f.name);
    return "unknown --function " + std::string(name) + hint + "\nthe functions: " + names +
           "\n(calsim --help says which programs each is for)";
}

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Checked before `i` moves on, so that the read of the escape letter stays inside the
        // text.
        if (i + 1 >= text.size()) throw UsageError("fault text ends with a lone backslash");
        const char c = text[++i];
        switch (c) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            // A missing digit counts as -1, like a wrong one, so "\x4" at the end of the text is
            // refused without reading past it.
            const int hi = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
            if (hi < 0 || lo < 0) throw UsageError("\\x needs two hexadecimal digits");
            // "\x41" gives 4 * 16 + 1 = 65, the letter A. "\x00" is allowed too: the std::string
            // keeps a zero byte as an ordinary character.
            out += static_cast<char>(hi * 16 + lo);
            // Moves to the second digit; the loop's own step then goes past it.
            i += 2;
            break;
        }
        default:
            throw UsageError(std::string("unknown escape \\") + c + " in fault text");
        }
    }
    return out;
}

// Takes the spec apart from both ends: the command from the front, the count from the back, and
// what remains is split into kind and arguments at its first ':'. `spec` shrinks along the way, so
// `whole` keeps the full text for the messages.
Fault parseFault(std::string_view spec) {
    const std::string whole(spec);
    Fault fault;
    // CMD= : the text before the first '=', unless that text holds a ':' (then
    // the '=' belongs to a TEXT, as in error:A=B).
    if (const auto eq = spec.find('='); eq != std::string_view::npos) {
        const auto head = spec.substr(0, eq);
        if (head.find(':') == std::string_view::npos) {
            // An empty command in a Fault means every command, so "=silent" is refused rather than
            // quietly applied to all.
            if (head.empty()) throw UsageError("--fault " + whole + ": empty command before '='");
            fault.command = std::string(head);
            spec.remove_prefix(eq + 1);
        }
    }
    // @N or @FIRST-LAST : a trailing '@' followed by digits, or by two runs of
    // digits joined by '-'.
    if (const auto at = spec.rfind('@'); at != std::string_view::npos) {
        // The search runs from the end, so "trailing:a@b@3" has the text "a@b" and the count 3.
        const auto tail = spec.substr(at + 1);
        const auto dash = tail.find('-');
        const auto first = tail.substr(0, dash);
        // Without a '-' both ends are the same text, so the one digit test below covers both
        // forms.
        const auto last = dash == std::string_view::npos ? first : tail.substr(dash + 1);
        auto digits = [](std::string_view t) {
            return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
        };
        // A tail that is not all digits stays part of the spec, as in "error:a@b". One that is
        // digits but out of range, such as "@0", is an error. A text that must end in '@' and
        // digits can write the '@' as \x40, because escapes are resolved only after this split.
        if (digits(first) && digits(last)) {
            const std::string what = "--fault " + whole + ": @";
            if (dash == std::string_view::npos) {
                fault.remaining = parseWhole(tail, what + "N", 1, 1000000000);
            } else {
                const long from = parseWhole(first, what + "FIRST", 1, 1000000000);
                // FIRST is the lower limit for LAST, which refuses a reversed range such as @3-2.
                const long to = parseWhole(last, what + "LAST", from, 1000000000);
                // For @2-4 one command passes (skip 1) and three are affected (remaining 3); for
                // @2-2 the numbers are 1 and 1.
                fault.skip = from - 1;
                fault.remaining = to - from + 1;
            }
            spec = spec.substr(0, at);
        }
    }
    const auto colon = spec.find(':');
    const std::string_view kind = spec.substr(0, colon);
    const std::string_view rest =
        colon == std::string_view::npos ? std::string_view{} : spec.substr(colon + 1);
    // Tells "babble" from "babble:", since `rest` is empty for both: the first takes the default
    // time, the second is refused as an empty number.
    const bool hasArgs = colon != std::string_view::npos;
    const std::string what = "--fault " + whole;
    auto noArgs = [&] {
        if (hasArgs) throw UsageError(what + ": " + std::string(kind) + " takes no argument");
    };
    if (kind == "silent") {
        noArgs();
        fault.kind = Fault::Kind::Silent;
    } else if (kind == "noterm") {
        noArgs();
        fault.kind = Fault::Kind::NoTerm;
    } else if (kind == "crlf") {
        noArgs();
        fault.kind = Fault::Kind::CrLf;
    } else if (kind == "delay") {
        fault.kind = Fault::Kind::Delay;
        // No test of hasArgs is needed here: with no argument `rest` is empty, and parseSeconds
        // refuses that.
        fault.seconds = parseSeconds(rest, what + ": delay");
    } else if (kind == "fragments") {
        fault.kind = Fault::Kind::Fragments;
        const auto sep = rest.find(':');
        if (!hasArgs || sep == std::string_view::npos)
            throw UsageError(what + ": fragments needs COUNT:PAUSE");
        fault.count = static_cast<int>(parseWhole(rest.substr(0, sep), what + ": COUNT", 1, 10000));
        fault.seconds = parseSeconds(rest.substr(sep + 1), what + ": PAUSE");
    } else if (kind == "babble") {
        fault.kind = Fault::Kind::Babble;
        fault.seconds = hasArgs ? parseSeconds(rest, what + ": babble") : 60.0;
    } else if (kind == "garbage") {
        fault.kind = Fault::Kind::Garbage;
        if (!hasArgs) throw UsageError(what + ": garbage needs :COUNT");
        fault.count = static_cast<int>(parseWhole(rest, what + ": COUNT", 1, 100000));
    } else if (kind == "junk") {
        fault.kind = Fault::Kind::Junk;
        if (!hasArgs) throw UsageError(what + ": junk needs :COUNT");
        fault.count = static_cast<int>(parseWhole(rest, what + ": COUNT", 1, 16 * 1024 * 1024));
    } else if (kind == "cut") {
        // cut:K, cut:half, and either followed by :late or :late:SECONDS.
        fault.kind = Fault::Kind::Cut;
        // parseSeconds never returns a negative number, so -1 cannot be confused with a time the
        // user gave.
        fault.seconds = -1; // the rest never comes
        if (!hasArgs) throw UsageError(what + ": cut needs :K or :half");
        const auto sep = rest.find(':');
        const std::string_view at = rest.substr(0, sep);
        // K starts at 1, which leaves 0 free to stand for "half".
        fault.count =
            at == "half" ? 0 : static_cast<int>(parseWhole(at, what + ": K", 1, 16 * 1024 * 1024));
        if (sep != std::string_view::npos) {
            std::string_view late = rest.substr(sep + 1);
            const auto lateSep = late.find(':');
            if (late.substr(0, lateSep) != "late")
                throw UsageError(what + ": cut takes :late or :late:SECONDS after K");
            // "cut:10:late:5" gives count 10 and 5 seconds; "cut:half:late" gives count 0 and
            // kLateRestSeconds.
            fault.seconds = lateSep == std::string_view::npos
                                ? kLateRestSeconds
                                : parseSeconds(late.substr(lateSep + 1), what + ": late");
        }
    } else if (kind == "split") {
        // split:K or split:K:SECONDS.
        fault.kind = Fault::Kind::Split;
        if (!hasArgs) throw UsageError(what + ": split needs :K");
        const auto sep = rest.find(':');
        fault.count =
            static_cast<int>(parseWhole(rest.substr(0, sep), what + ": K", 1, 16 * 1024 * 1024));
        // Unlike cut, a split without a time still has its rest arrive, after kLateRestSeconds.
        fault.seconds = sep == std::string_view::npos
                            ? kLateRestSeconds
                            : parseSeconds(rest.substr(sep + 1), what + ": SECONDS");
    } else if (kind == "repeat") {
        noArgs();
        fault.kind = Fault::Kind::Repeat;
    } else if (kind == "vanish") {
        noArgs();
        fault.kind = Fault::Kind::Vanish;
    } else if (kind == "trailing" || kind == "error") {
        fault.kind = kind == "error" ? Fault::Kind::Error : Fault::Kind::Trailing;
        if (!hasArgs) throw UsageError(what + ": " + std::string(kind) + " needs :TEXT");
        // Everything after the first ':' is text, further colons included. "error:" with nothing
        // behind it is accepted and gives an empty text.
        fault.text = unescape(rest);
    } else {
        throw UsageError(what + ": unknown kind '" + std::string(kind) + "'");
    }
    return fault;
}

// Goes through the arguments once, left to right; a repeated option replaces the earlier value,
// except --fault, which adds to the list. Checks that involve two options wait until after the
// loop, so that the order on the command line does not matter. --help and --version are only
// noted, so a mistake elsewhere still throws.
Options parseOptions(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // Splits at the first '=' only, so "--fault=P=silent" hands "P=silent" to parseFault.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        // Yields the value attached with '=', if there is one, else consumes the next argument,
        // even one that starts with dashes. Because it moves `i`, each option must call it just
        // once.
        auto next = [&]() -> std::string {
            if (value) return *value;
            if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
            return args[++i];
        };
        if (name == "--link") {
            options.link = next();
            if (options.link.empty()) throw UsageError("--link needs a path");
        } else if (name == "--model") {
            const std::string model = next();
            if (model == "k615")
                options.model = Model::K615;
            else if (model == "e367")
                options.model = Model::E367;
            else
                throw UsageError("--model must be k615 or e367: " + model);
        } else if (name == "--firmware") {
            options.firmware = next();
            if (options.firmware.empty()) throw UsageError("--firmware needs a version text");
            if (options.firmware.find_first_of("\r\n") != std::string::npos)
                throw UsageError("--firmware must be one line");
        } else if (name == "--frequency") {
            options.frequency = parseWhole(next(), "--frequency", 0, 99999999);
        } else if (name == "--slot") {
            // 140 is the widest limit of the two models; the narrower one is applied after the
            // loop, when the model is settled.
            options.slot = static_cast<int>(parseWhole(next(), "--slot", 1, 140));
        } else if (name == "--function") {
            options.function = next();
            if (!knownFunction(options.function))
                throw BriefUsageError(unknownFunctionMessage(options.function));
        } else if (name == "--layout") {
            const std::string layout = next();
            const auto chosen = layoutNamed(layout);
            if (!chosen)
                throw UsageError("--layout must be standard, compact, loose or unterminated: " +
                                 layout);
            options.layout = *chosen;
        } else if (name == "--fields") {
            const std::string style = next();
            const auto chosen = fieldStyleNamed(style);
            if (!chosen)
                throw UsageError("--fields must be right, left, zeros or decimal: " + style);
            options.fields = *chosen;
        } else if (name == "--state") {
            options.stateFile = next();
        } else if (name == "--save") {
            options.saveFile = next();
        } else if (name == "--log") {
            options.logFile = next();
        } else if (name == "--fault") {
            options.faults.push_back(parseFault(next()));
        } else {
            throw UnknownOption(arg);
        }
    }
    // Refused even when the fault is limited to one command or a few replies, since the layout
    // gives every reply that ending.
    if (options.layout == Layout::Unterminated)
        for (const Fault& fault : options.faults)
            if (fault.kind == Fault::Kind::CrLf)
                throw UsageError("--fault crlf: every reply of --layout unterminated ends in CR LF "
                                 "without \"*0\" already; use noterm to take the end away");
    // An empty --firmware was refused above, so empty here means the option was not given. The
    // default has to wait for the final model.
    if (options.firmware.empty()) options.firmware = options.model == Model::K615 ? "10.2" : "3.10";
    if (options.model == Model::K615 && options.slot > 40)
        throw UsageError("--slot: a K615/K819 has factor slots 1 to 40");
    return options;
}

// The option defaults and limits in this text are written out by hand, so a change to Options,
// kLateRestSeconds or the parsers has to be carried over here. The function list and the E367's
// programs come from the same tables as the hints of unknownFunctionMessage.
std::string usageText() {
    std::string text = R"(usage: calsim [--help | --version] [options]

Simulates a K615/K819 or an E367 calibrator on a pseudo-terminal, so that the
programs can be tried, demonstrated and tested without an instrument. Prints
the device's path as its first line of output, answers the programs' commands
on it and serves until interrupted (Ctrl+C).

Options:
  -h, --help         this text
  --version          the suite's version
  --link PATH        also create a symlink PATH to the device (removed at exit)
  --model k615|e367  instrument (default k615, the K615/K819 family)
  --firmware TEXT    version text the identity reply starts with
                     (default 10.2 for k615, 3.10 for e367)
  --frequency HZ     output frequency for "X" and "%" (default 1000)
  --slot K           factor slot that "P"/"Z" change on an AC range, or the
                     E367 slot that "Z" changes (default 7)
  --function NAME    what the K615/K819 is set to, and so the factors "Y"
                     shows and "P"/"N"/"Z" change (Functions below; default ac)
  --layout NAME      reply layout: standard (default), compact (no line
                     breaks), loose (LF-only lines, more words, extra lines),
                     unterminated (compact, ending in CR LF without "*0";
                     only trim-ac3 reads it)
  --fields STYLE     how the numbers of the "Y" dump's 9-character fields are
                     written: right (default, right-aligned whole numbers),
                     left (left-aligned), zeros (leading zeros, -00000013),
                     decimal (two decimals, or one, where they fit: -13.00)
  --state FILE       load the factors from FILE at start
  --save FILE        write the factors to FILE at start and after every change
  --log FILE         append "<seconds>\t<command>" for every command received
  --fault SPEC       [CMD=]KIND[@N], repeatable; KIND is one of
                     silent | delay:SECONDS | fragments:COUNT:PAUSE |
                     trailing:TEXT | error:TEXT | noterm | crlf |
                     babble[:SECONDS] | garbage:COUNT | vanish |
                     cut:K|half[:late[:SECONDS]] | split:K[:SECONDS] |
                     junk:COUNT | repeat
                     @N: the first N matching commands; @FIRST-LAST: only
                     those (@2-2: the second alone)

Functions (--function NAME) and the programs made for each:
)";
    for (const Function& f : functions()) {
        std::string name = "  " + std::string(f.name);
        // Pads to a 12-character column, two of them the indent. resize also cuts, so a function
        // name needs at most nine characters to keep a blank before its programs.
        name.resize(12, ' ');
        text += name + std::string(f.programs) + "\n";
    }
    text += "  --model e367 takes no function: " + std::string(kTesterPrograms) + R"(.
  A command that the function's programs never send is answered, and warned
  about on standard error and in the log: the likely cause is a program run
  against the wrong function.

Exit codes:
  0  ended by Ctrl+C or a signal (the --link removed), or by a vanish fault
  1  the state file could not be read or written, the log not opened, or the
     pseudo-terminal or the --link not made
  2  a wrong command line (an unknown option or function, a bad value);
     nothing was started
)";
    return text;
}

} // namespace calsim
