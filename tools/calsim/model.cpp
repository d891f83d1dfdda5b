#include "model.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "core/regular_file.h"
#include "core/reply_shape.h"

namespace calsim {

namespace {

constexpr long long kFieldMin = -99999999; // what fits in 9 characters
constexpr long long kFieldMax = 999999999;
constexpr long long kScaledDefault = 10000000; // a measured value times its range scale

// Columns 1, 12, 23, 34 of the "Y" line, and the letter that sets each.
constexpr FieldFunction kFieldFunctions[] = {
    {"dc", {"positive", "negative", "zero", ""}, "PNZ ", {kUnityGain, kUnityGain, 0, 0}},
    {"osclevel", {"", "", "zero", "amplitude"}, "  ZP", {0, 0, 0, kUnityGain}},
    {"oscref", {"reference", "", "zero", ""}, "P Z ", {kUnityGain, 0, 0, 0}},
    {"ohmsyn", {"", "", "zero", "fullscale"}, "  ZN", {0, 0, 0, kUnityGain}},
    {"power", {"positive", "negative", "zero", ""}, "PNZ ", {kUnityGain, kUnityGain, 0, 0}},
    {"2w",
     {"twowire", "fourwire", "x3", ""},
     "PNZ ",
     {kScaledDefault, kScaledDefault, 30000000, 0}},
    {"farad", {"factor", "", "", ""}, "P   ", {kScaledDefault, 0, 0, 0}},
    {"henry", {"factor", "", "", ""}, "P   ", {kScaledDefault, 0, 0, 0}},
    {"thermo", {"factor", "", "", ""}, "P   ", {kScaledDefault, 0, 0, 0}},
};

const std::string kInvalidNumber = "ERR: INVALID NUMBER";
const std::string kOutOfRange = "ERR: OUT OF RANGE";
const std::string kNoSuchFactor = "ERR: NO SUCH FACTOR";
const std::string kUnknownCommand = "ERR: UNKNOWN COMMAND";
const std::string kUnknownSelection = "ERR: UNKNOWN FUNCTION/RANGE";

std::string withTerminator(std::string body) {
    return body.append(kTerminator);
}

Calibrator::Result errorReply(const std::string& text) {
    return {text + "\r\n" + std::string(kTerminator), false};
}

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// "-" then digits only, as the K615 factor commands carry them.
std::optional<long long> wholeNumber(std::string_view text) {
    const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == digits ||
        text.find_first_not_of("0123456789", digits) != std::string_view::npos)
        return std::nullopt;
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return kFieldMax + 1; // too big
    return value;
}

bool fitsField(long long value) {
    return value >= kFieldMin && value <= kFieldMax;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

AcLayout acLayoutOf(std::string_view function) {
    if (function == "ac3") return AcLayout::Ac3;
    if (function == "acx") return AcLayout::Acx;
    return AcLayout::Ac;
}

// The commands the programs of a function send besides the identity query:
// queries (the whole command) then factor letters (followed by a value).
struct FunctionCommands {
    std::string_view function;
    std::string_view queries;
    std::string_view factorLetters;
};

// Which programs use which function: USAGE.md, "Setting it up for each
// program". The AC programs ask the frequency ("X" or "%") and the dump, and
// set the gain and zero of a slot; the DC-like programs ask the dump and set
// the factors their table names; the resistance, capacitance, inductance and
// PRT programs send their factor alone, and factorpeek asks the dump.
constexpr FunctionCommands kFunctionCommands[] = {
    {"ac", "X%Y", "PZ"},    {"ac3", "X%Y", "PZ"}, {"acx", "X%Y", "PZ"},  {"dc", "Y", "PNZ"},
    {"osclevel", "Y", "P"}, {"oscref", "Y", "P"}, {"ohmsyn", "Y", "ZN"}, {"power", "Y", "ZP"},
    {"2w", "Y", "PNZ"},     {"4w", "Y", "N"},     {"farad", "Y", "P"},   {"henry", "Y", "P"},
    {"thermo", "Y", "P"},
};
// The tester programs: the measured value, the download, a factor with or
// without its function/range prefix.
constexpr FunctionCommands kTesterCommands = {"e367", "TU", "ZF"};

const FunctionCommands* commandsOf(const Settings& settings) {
    if (settings.model == Model::E367) return &kTesterCommands;
    for (const auto& f : kFunctionCommands)
        if (f.function == settings.function) return &f;
    return nullptr;
}

std::optional<int> slotNumber(std::string_view text, int last) {
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size() || value < 1 || value > last)
        return std::nullopt;
    return value;
}

} // namespace

const FieldFunction* findFieldFunction(std::string_view name) {
    if (name == "4w") name = "2w"; // one resistance table holds both factors
    for (const auto& f : kFieldFunctions)
        if (f.name == name) return &f;
    return nullptr;
}

bool isAcFunction(std::string_view name) {
    return name == "ac" || name == "ac3" || name == "acx";
}

bool knownFunction(std::string_view name) {
    return isAcFunction(name) || findFieldFunction(name) != nullptr;
}

double firmwareNumber(std::string_view firmware) {
    std::string head(firmware.substr(0, 4));
    std::erase_if(head, [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
    double value = 0;
    const char* begin = head.data();
    if (!head.empty() && head[0] == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, head.data() + head.size(), value);
    return ec == std::errc{} ? value : 0.0;
}

std::string field9(long long value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%9lld", value);
    return buf;
}

std::string frequencyField(long frequency) {
    long v = frequency % 65536; // a 16-bit register
    if (v > 32767) v -= 65536;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%6ld", v);
    return buf;
}

FactorState defaultState() {
    FactorState s;
    for (int k = 1; k <= kAcSlots; ++k) {
        s.acGain[k] = kUnityGain;
        s.acZero[k] = 0;
    }
    for (const auto& f : kFieldFunctions)
        s.fields[std::string(f.name)] = f.defaults;
    for (int n = 1; n <= kTesterSlots; ++n)
        s.tester[n] = "0";
    s.measured = "0";
    return s;
}

FactorState loadState(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw StateError(path + ": cannot open the state file");
    FactorState s = defaultState();
    std::string section;
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& message) {
        throw StateError(path + ":" + std::to_string(number) + ": " + message);
    };
    while (std::getline(in, line)) {
        ++number;
        const std::string_view text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        if (text.front() == '[') {
            if (text.back() != ']') fail("a table name is written [name]");
            section = std::string(trim(text.substr(1, text.size() - 2)));
            if (section == "4w") section = "2w";
            if (section != "ac" && section != "e367" && !findFieldFunction(section))
                fail("unknown table [" + section + "]");
            continue;
        }
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) fail("expected \"key = value\"");
        const std::string_view key = trim(text.substr(0, eq));
        const std::string_view value = trim(text.substr(eq + 1));
        if (section.empty()) fail("\"key = value\" before the first [table]");
        if (section == "ac") {
            const auto slot = slotNumber(key, kAcSlots);
            if (!slot) fail("AC slot must be 1 to 40");
            const auto blank = value.find_first_of(" \t");
            const auto gain = wholeNumber(value.substr(0, blank));
            const auto zero = blank == std::string_view::npos
                                  ? std::nullopt
                                  : wholeNumber(trim(value.substr(blank)));
            if (!gain || !zero) fail("AC slot needs two whole numbers: gain zero");
            if (!fitsField(*gain) || !fitsField(*zero)) fail("factor does not fit 9 characters");
            s.acGain[*slot] = *gain;
            s.acZero[*slot] = *zero;
        } else if (section == "e367") {
            if (key != "measured") {
                const auto slot = slotNumber(key, kTesterSlots);
                if (!slot) fail("E367 slot must be 1 to 140 (or \"measured\")");
                if (!value.empty() && !caltrim::signedDecimal(value))
                    fail("E367 factor must be a number");
                s.tester[*slot] = std::string(value);
            } else {
                if (value.find_first_of("\r\n") != std::string_view::npos) fail("bad measured");
                s.measured = std::string(value);
            }
        } else {
            const FieldFunction* f = findFieldFunction(section);
            std::size_t column = 4;
            for (std::size_t c = 0; c < 4; ++c)
                if (!f->fields[c].empty() && f->fields[c] == key) column = c;
            if (column == 4) fail("[" + section + "] holds no factor named " + std::string(key));
            const auto v = wholeNumber(value);
            if (!v) fail("factor must be a whole number");
            if (!fitsField(*v)) fail("factor does not fit 9 characters");
            s.fields[section][column] = *v;
        }
    }
    return s;
}

std::string formatState(const FactorState& s) {
    std::ostringstream out;
    out << "# calsim state: the factors the simulated calibrator holds.\n"
           "# [name] starts a table, \"key = value\" sets a factor, # starts a comment.\n"
           "\n[ac]\n"
           "# slot = full-scale gain (unity 268435456)  zero factor\n";
    for (int k = 1; k <= kAcSlots; ++k)
        out << k << " = " << s.acGain[k] << ' ' << s.acZero[k] << '\n';
    for (const auto& f : kFieldFunctions) {
        out << "\n[" << f.name << "]\n";
        const auto& values = s.fields.at(std::string(f.name));
        for (std::size_t c = 0; c < 4; ++c)
            if (!f.fields[c].empty()) out << f.fields[c] << " = " << values[c] << '\n';
    }
    out << "\n[e367]\n"
           "# measured = what \"T\" returns; slot = factor text\n"
           "measured = "
        << s.measured << '\n';
    for (int n = 1; n <= kTesterSlots; ++n)
        out << n << " = " << s.tester[n] << '\n';
    return out.str();
}

void saveState(const FactorState& state, const std::string& path) {
    const caltrim::ReplaceResult saved = caltrim::replaceFile(path, formatState(state));
    if (!saved.replaced)
        throw StateError(path + ": cannot replace the state file: " + saved.reason);
}

Calibrator::Calibrator(Settings settings, FactorState state)
    : settings_(std::move(settings)), state_(std::move(state)) {}

Calibrator::Result Calibrator::handle(std::string_view command) {
    return settings_.model == Model::K615 ? handleK615(command) : handleE367(command);
}

bool Calibrator::belongsToFunction(std::string_view command) const {
    if (command.empty() || command == "T" || command == "V") return true;
    const FunctionCommands* f = commandsOf(settings_);
    if (f == nullptr) return true;
    if (command.size() == 1 && f->queries.find(command[0]) != std::string_view::npos) return true;
    return f->factorLetters.find(command[0]) != std::string_view::npos;
}

std::string Calibrator::commandsOfFunction() const {
    const FunctionCommands* f = commandsOf(settings_);
    std::string out = settings_.model == Model::E367 ? "V" : "T";
    if (f == nullptr) return out;
    for (const std::string_view letters : {f->queries, f->factorLetters})
        for (const char c : letters)
            if (out.find(c) == std::string::npos) (out += ", ") += c;
    return out;
}

std::string Calibrator::identity() const {
    std::string text = settings_.firmware;
    text += settings_.model == Model::K615 ? " K615/K819 MULTIFUNCTION CALIBRATOR - SIMULATED"
                                           : " E367 INSTALLATION TESTER CALIBRATOR - SIMULATED";
    text += " SN 000000";
    return text + "\r\n";
}

std::string Calibrator::factorDump() const {
    if (isAcFunction(settings_.function)) return acDump(acLayoutOf(settings_.function));
    const FieldFunction* f = findFieldFunction(settings_.function);
    const auto& v = state_.fields.at(std::string(f->name));
    return field9(v[0]) + "  " + field9(v[1]) + "  " + field9(v[2]) + "  " + field9(v[3]) + "\r\n";
}

// Header line: gain and zero factor of the zero slot z at columns 1 and 23,
// 35 characters with its CR LF; firmware below the column threshold adds one
// more 22-character line, so slot line k starts at column c0 + 22 (k - 1)
// with c0 = 36 or 58. Slot line k: gain of slot k, two blanks, gain of slot
// k + 20 (0 past slot 40), CR LF.
std::string Calibrator::acDump(AcLayout layout) const {
    const double fw = firmwareNumber(settings_.firmware);
    const int z = fw >= (layout == AcLayout::Ac3 ? 9.6 : 8.0) ? 5 : 4;
    const bool extraLine = fw < (layout == AcLayout::Acx ? 9.0 : 8.0);
    std::string out =
        field9(state_.acGain[z]) + "  " + field9(0) + "  " + field9(state_.acZero[z]) + "  \r\n";
    if (extraLine) out += field9(0) + "  " + field9(0) + "\r\n";
    for (int k = 1; k <= kAcSlots; ++k) {
        const long long second = k + 20 <= kAcSlots ? state_.acGain[k + 20] : 0;
        out += field9(state_.acGain[k]) + "  " + field9(second) + "\r\n";
    }
    return out;
}

Calibrator::Result Calibrator::handleK615(std::string_view command) {
    if (command == "T") return {withTerminator(identity()), false};
    if (command == "Y") return {withTerminator(factorDump()), false};
    if (command == "X")
        return {withTerminator("FREQUENCY\r\n" + frequencyField(settings_.frequency) + "\r\n"),
                false};
    if (command == "%")
        return {withTerminator("OPR " + upper(settings_.function) + " FRQ " +
                               std::to_string(settings_.frequency) + "\r\n"),
                false};
    if (!command.empty() && (command[0] == 'P' || command[0] == 'N' || command[0] == 'Z'))
        return setK615Factor(command[0], command.substr(1));
    return errorReply(kUnknownCommand);
}

Calibrator::Result Calibrator::setK615Factor(char letter, std::string_view number) {
    const auto value = wholeNumber(number);
    if (!value) return errorReply(kInvalidNumber);
    if (!fitsField(*value)) return errorReply(kOutOfRange);
    if (isAcFunction(settings_.function)) {
        if (letter == 'P')
            state_.acGain[settings_.slot] = *value;
        else if (letter == 'Z')
            state_.acZero[settings_.slot] = *value;
        else
            return errorReply(kNoSuchFactor);
        return {std::string(kTerminator), true};
    }
    const FieldFunction* f = findFieldFunction(settings_.function);
    const auto column = f->letters.find(letter);
    if (column == std::string_view::npos) return errorReply(kNoSuchFactor);
    state_.fields.at(std::string(f->name))[column] = *value;
    return {std::string(kTerminator), true};
}

Calibrator::Result Calibrator::handleE367(std::string_view command) {
    if (command == "V") return {withTerminator(identity()), false};
    if (command == "T") return {withTerminator("  " + state_.measured + "\r\n"), false};
    if (command == "U") {
        // Per slot: a separator letter (A for slots 1-20 ... G for 121-140),
        // the slot number in three digits, a blank, the factor text, CR LF.
        std::string out;
        for (int n = 1; n <= kTesterSlots; ++n) {
            char head[8];
            std::snprintf(head, sizeof head, "%c%03d ", 'A' + (n - 1) / 20, n);
            out += head + state_.tester[n] + "\r\n";
        }
        return {withTerminator(out), false};
    }
    // [F<function>/R<range>/]Z<value>: the prefix picks the slot for this
    // command only; a bare F<function>/R<range> is acknowledged.
    static const std::map<std::pair<int, int>, int> selections = {{{80, 15}, 135}, {{80, 16}, 136}};
    std::vector<std::string_view> parts;
    for (std::string_view rest = command;;) {
        const auto slash = rest.find('/');
        parts.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    int function = -1;
    int range = -1;
    int slot = settings_.slot;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        const bool last = i + 1 == parts.size();
        if (part.size() > 1 && (part[0] == 'F' || part[0] == 'R') &&
            part.find_first_not_of("0123456789", 1) == std::string_view::npos && part.size() <= 4) {
            (part[0] == 'F' ? function : range) = std::stoi(std::string(part.substr(1)));
            if (function >= 0 && range >= 0) {
                const auto it = selections.find({function, range});
                if (it == selections.end()) return errorReply(kUnknownSelection);
                slot = it->second;
            }
            if (last) {
                if (function < 0 || range < 0) return errorReply(kUnknownSelection);
                return {std::string(kTerminator), false};
            }
            continue;
        }
        if (!last || part.empty() || part[0] != 'Z') return errorReply(kUnknownCommand);
        if ((function >= 0) != (range >= 0)) return errorReply(kUnknownSelection);
        const std::string_view value = part.substr(1);
        if (!caltrim::signedDecimal(value)) return errorReply(kInvalidNumber);
        state_.tester[slot] = std::string(value);
        return {std::string(kTerminator), true};
    }
    return errorReply(kUnknownCommand);
}

} // namespace calsim
