// SPDX-License-Identifier: GPL-3.0-or-later
// Command line of the simulated calibrator.
#pragma once

#include "model_kind.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace calsim {

// How late the rest of a cut reply comes with cut:K:late, and of a split one
// with split:K: just past the programs' attempt time-out of 2 s.
constexpr double kLateRestSeconds = 2.5;

// One --fault: [CMD=]KIND[@N] or [CMD=]KIND[@FIRST-LAST].
struct Fault {
    enum class Kind {
        Silent,
        Delay,
        Fragments,
        Trailing,
        Error,
        NoTerm,
        CrLf,
        Babble,
        Garbage,
        Vanish,
        Cut,
        Junk,
        Repeat,
        Split
    };
    std::string command; // applies to commands that start with this text (empty: all)
    Kind kind = Kind::Silent;
    double seconds = 0;  // delay, the pause between fragments, how long a babble lasts, or
                         // how late the rest of a cut or split reply comes (negative: never)
    int count = 0;       // number of fragments, of garbage or junk bytes, or where a reply is
                         // cut or split (0: at half its length)
    std::string text;    // trailing / error text (escapes already resolved)
    long skip = 0;       // matching commands to let pass before the fault applies
    long remaining = -1; // matching commands still to affect; -1 without limit
};

struct Options {
    std::string link;
    Model model = Model::K615;
    std::string firmware; // empty: the model's default
    long frequency = 1000;
    int slot = 7;
    std::string function = "ac";
    Layout layout = Layout::Standard;
    FieldStyle fields = FieldStyle::Right;
    std::string stateFile;
    std::string saveFile;
    std::string logFile;
    std::vector<Fault> faults;
    bool help = false;
    bool version = false;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A mistake that its message explains whole: told with the one-line usage
// only, not the whole help.
class BriefUsageError : public UsageError {
public:
    using UsageError::UsageError;
};

// An option calsim does not know.
class UnknownOption : public BriefUsageError {
public:
    explicit UnknownOption(const std::string& option)
        : BriefUsageError("unknown option " + option) {}
};

// The refusal of a --function calsim does not simulate: the valid names, and
// the nearest of them (or the function of a program so named) when one is
// near enough to be what was meant.
std::string unknownFunctionMessage(std::string_view name);

// Parses argv (without argv[0]). Throws UsageError with a message for the user.
Options parseOptions(const std::vector<std::string>& args);

// Parses the text of one --fault option. Throws UsageError.
Fault parseFault(std::string_view spec);

// Resolves \r, \n, \t, \\ and \xHH in a fault text. Throws UsageError.
std::string unescape(std::string_view text);

// The text of --help: the usage line, the options, the functions with the
// programs made for each, and the exit codes.
std::string usageText();

} // namespace calsim
