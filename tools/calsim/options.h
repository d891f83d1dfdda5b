// Command line of the simulated calibrator.
#pragma once

#include "model_kind.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace calsim {

// One --fault: [CMD=]KIND[@N].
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
        Vanish
    };
    std::string command; // applies to commands that start with this text (empty: all)
    Kind kind = Kind::Silent;
    double seconds = 0;  // delay, the pause between fragments, or how long a babble lasts
    int count = 0;       // number of fragments, or of garbage bytes
    std::string text;    // trailing / error text (escapes already resolved)
    long remaining = -1; // matching commands still to affect; -1 without limit
};

struct Options {
    std::string link;
    Model model = Model::K615;
    std::string firmware; // empty: the model's default
    long frequency = 1000;
    int slot = 7;
    std::string function = "ac";
    std::string stateFile;
    std::string saveFile;
    std::string logFile;
    std::vector<Fault> faults;
    bool help = false;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses argv (without argv[0]). Throws UsageError with a message for the user.
Options parseOptions(const std::vector<std::string>& args);

// Parses the text of one --fault option. Throws UsageError.
Fault parseFault(std::string_view spec);

// Resolves \r, \n, \t, \\ and \xHH in a fault text. Throws UsageError.
std::string unescape(std::string_view text);

// The text of --help.
std::string usageText();

} // namespace calsim
