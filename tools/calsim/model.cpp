// SPDX-License-Identifier: GPL-3.0-or-later
#include "model.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "core/reply_shape.h"
#include "system/regular_file.h"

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

std::string blanks(std::size_t count) {
    return std::string(count, ' ');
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

AcReader acReaderOf(std::string_view function) {
    if (function == "ac3") return AcReader::Ac3;
    if (function == "acx") return AcReader::Acx;
    return AcReader::Ac;
}

// Which programs use which function (USAGE.md, "Setting it up for each
// program"), and the commands they send. The AC programs ask the frequency
// ("X" or "%") and the dump, and set the gain and zero of a slot; the DC-like
// programs ask the dump and set the factors their table names; the
// resistance, capacitance, inductance and PRT programs send their factor
// alone, and factorpeek asks the dump.
constexpr Function kFunctions[] = {
    {"ac", "trim-ac", "X%Y", "PZ"},
    {"ac3", "trim-ac3", "X%Y", "PZ"},
    {"acx", "trim-acx", "X%Y", "PZ"},
    {"dc", "trim-dc", "Y", "PNZ"},
    {"osclevel", "trim-osclevel", "Y", "P"},
    {"oscref", "trim-oscref", "Y", "P"},
    {"ohmsyn", "trim-ohmsyn", "Y", "ZN"},
    {"power", "trim-watt", "Y", "ZP"},
    {"2w", "trim-2t, trim-2t-b, trim-2t-a, factorpeek res2|res3|res4", "Y", "PNZ"},
    {"4w", "trim-4t", "Y", "N"},
    {"farad", "trim-farad, trim-keyin (a nominal in F), factorpeek cap", "Y", "P"},
    {"henry", "trim-henry, trim-keyin (a nominal in H), factorpeek ind", "Y", "P"},
    {"thermo", "trim-thermo, trim-keyin (a nominal in C), factorpeek prt", "Y", "P"},
};
// The tester programs: the measured value, the download, a factor with or
// without its function/range prefix.
constexpr Function kTester = {"e367", kTesterPrograms, "TU", "ZF"};

const Function* commandsOf(const Settings& settings) {
    if (settings.model == Model::E367) return &kTester;
    for (const auto& f : kFunctions)
        if (f.name == settings.function) return &f;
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

std::span<const Function> functions() {
    return kFunctions;
}

bool knownFunction(std::string_view name) {
    for (const Function& f : kFunctions)
        if (f.name == name) return true;
    return false;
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

std::string field9(long long value, FieldStyle style) {
    char buf[40];
    switch (style) {
    case FieldStyle::Right:
        break;
    case FieldStyle::Left:
        std::snprintf(buf, sizeof buf, "%-9lld", value);
        return buf;
    case FieldStyle::Zeros:
        std::snprintf(buf, sizeof buf, "%09lld", value);
        return buf;
    case FieldStyle::Decimal:
        for (const char* decimals : {".00", ".0"}) {
            std::snprintf(buf, sizeof buf, "%lld%s", value, decimals);
            if (std::strlen(buf) <= 9) {
                std::snprintf(buf, sizeof buf, "%9s", std::string(buf).c_str());
                return buf;
            }
        }
        break;
    }
    return field9(value);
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
    const Function* f = commandsOf(settings_);
    if (f == nullptr) return true;
    if (command.size() == 1 && f->queries.find(command[0]) != std::string_view::npos) return true;
    return f->factorLetters.find(command[0]) != std::string_view::npos;
}

std::string Calibrator::commandsOfFunction() const {
    const Function* f = commandsOf(settings_);
    std::string out = settings_.model == Model::E367 ? "V" : "T";
    if (f == nullptr) return out;
    for (const std::string_view letters : {f->queries, f->factorLetters})
        for (const char c : letters)
            if (out.find(c) == std::string::npos) (out += ", ") += c;
    return out;
}

std::string refusalReply(Layout layout, std::string lines) {
    if (layout != Layout::Unterminated) lines.append(kTerminator);
    return lines;
}

Layout Calibrator::textLayout() const {
    return settings_.layout == Layout::Unterminated ? Layout::Compact : settings_.layout;
}

Calibrator::Result Calibrator::answer(std::string body) const {
    return {body.append(replyEnd(settings_.layout)), false};
}

Calibrator::Result Calibrator::acknowledged() const {
    return {std::string(replyEnd(settings_.layout)), true};
}

Calibrator::Result Calibrator::refused(const std::string& text) const {
    return {refusalReply(settings_.layout, text + "\r\n"), false};
}

// The firmware text first, then the maker's words: one CR LF-ended line
// (Standard), the same without its line break (Compact), or two LF-ended
// lines (Loose).
std::string Calibrator::identity() const {
    std::string text = settings_.firmware;
    text += settings_.model == Model::K615 ? " K615/K819 MULTIFUNCTION CALIBRATOR"
                                           : " E367 INSTALLATION TESTER CALIBRATOR";
    switch (textLayout()) {
    case Layout::Loose:
        return text + "\nSIMULATED, SN 000000, REPLIES LOOSE\n";
    case Layout::Compact:
        return text + " - SIMULATED SN 000000";
    default:
        return text + " - SIMULATED SN 000000\r\n";
    }
}

std::string Calibrator::factorDump() const {
    return isAcFunction(settings_.function) ? acDump(acReaderOf(settings_.function)) : fieldDump();
}

// Four 9-character fields at columns 1, 12, 23 and 34. Standard: two blanks
// between them and CR LF after. Compact: a field the function does not hold
// is blank, and the text ends with the last field it holds. Loose: " |"
// between the fields, "---" in a field not held, then the range and the
// status on LF-ended lines.
std::string Calibrator::fieldDump() const {
    const FieldFunction* f = findFieldFunction(settings_.function);
    const auto& v = state_.fields.at(std::string(f->name));
    const Layout layout = textLayout();
    std::size_t count = 4;
    if (layout == Layout::Compact)
        while (count > 0 && f->fields[count - 1].empty())
            --count;
    std::string out;
    for (std::size_t c = 0; c < count; ++c) {
        if (c > 0) out += layout == Layout::Loose ? " |" : "  ";
        const bool held = !f->fields[c].empty();
        if (layout == Layout::Compact && !held)
            out += blanks(9);
        else if (layout == Layout::Loose && !held)
            out += "      ---";
        else
            out += field(v[c]);
    }
    if (layout == Layout::Loose)
        return out + " | RANGE " + upper(settings_.function) + "\nCAL STATUS GOOD\n";
    if (layout == Layout::Standard) out += "\r\n";
    return out;
}

// The header of 35 columns: gain and zero factor of the zero slot z at
// columns 1 and 23. Firmware below the column threshold adds one more line
// of 22 columns, so slot line k starts at column c0 + 22 (k - 1) with c0 = 36
// or 58. Slot line k: gain of slot k, two blanks, the second field, and the
// line's end in its last two columns.
//
// Standard: the second field is the gain of slot k + 20 (0 past slot 20),
// lines end in CR LF. Loose: as Standard with " " LF for CR LF, "ACV TABLE"
// in the header's middle, and two more lines after the last slot line.
// Compact: blanks for every line end and for every value the programs do not
// read (the middle of the header, the extra line, the gains that the header
// and the second fields show already: slot z and slots 21 to 20 + S, the
// second field past slot S); the text ends with slot line 40's first field.
std::string Calibrator::acDump(AcReader reader) const {
    const double fw = firmwareNumber(settings_.firmware);
    const int z = fw >= (reader == AcReader::Ac3 ? 9.6 : 8.0) ? 5 : 4;
    const bool extraLine = fw < (reader == AcReader::Acx ? 9.0 : 8.0);
    const Layout layout = textLayout();
    const auto& gain = state_.acGain;
    if (layout == Layout::Compact) {
        const int shown = reader == AcReader::Ac3 ? 5 : 3; // S: slots 21 to 20 + S
        std::string out = field(gain[z]) + blanks(13) + field(state_.acZero[z]) + blanks(4);
        if (extraLine) out += blanks(22);
        for (int k = 1; k <= kAcSlots; ++k) {
            const bool elsewhere = k == z || (k >= 21 && k <= 20 + shown);
            out += elsewhere ? blanks(9) : field(gain[k]);
            if (k == kAcSlots) break;
            out += blanks(2) + (k <= shown ? field(gain[k + 20]) : blanks(9)) + blanks(2);
        }
        return out;
    }
    const bool loose = layout == Layout::Loose;
    const std::string lineEnd = loose ? " \n" : "\r\n";
    std::string out = field(gain[z]) + "  " + (loose ? std::string("ACV TABLE") : field(0)) + "  " +
                      field(state_.acZero[z]) + "  " + lineEnd;
    if (extraLine) out += field(0) + "  " + field(0) + lineEnd;
    for (int k = 1; k <= kAcSlots; ++k) {
        const long long second = k + 20 <= kAcSlots ? gain[k + 20] : 0;
        out += field(gain[k]) + "  " + field(second) + lineEnd;
    }
    if (loose) out += "END OF TABLE\nCHECKSUM 0000\n";
    return out;
}

std::string Calibrator::field(long long value) const {
    return field9(value, settings_.fields);
}

// "X": the word, then the 6-character field.
std::string Calibrator::frequencyReply() const {
    const std::string field = frequencyField(settings_.frequency);
    switch (textLayout()) {
    case Layout::Loose:
        return "FRQ\n" + field + " HZ\nOUTPUT ON\n";
    case Layout::Compact:
        return "FREQUENCY\n" + field;
    default:
        return "FREQUENCY\r\n" + field + "\r\n";
    }
}

// "%": the operating state, the function and the frequency.
std::string Calibrator::statusReply() const {
    const std::string function = upper(settings_.function);
    const std::string frequency = std::to_string(settings_.frequency);
    switch (textLayout()) {
    case Layout::Loose:
        return "OPR " + function + "\nFREQ  " + frequency + "\nRANGE AUTO\n";
    case Layout::Compact:
        return "OPR " + function + " FRQ " + frequency;
    default:
        return "OPR " + function + " FRQ " + frequency + "\r\n";
    }
}

// E367 "T": two blanks and the measured value.
std::string Calibrator::measuredReply() const {
    switch (textLayout()) {
    case Layout::Loose:
        return "  " + state_.measured + " OK\nRANGE AUTO\n";
    case Layout::Compact:
        return "  " + state_.measured;
    default:
        return "  " + state_.measured + "\r\n";
    }
}

// E367 "U", per slot: a separator letter (A for slots 1-20 ... G for
// 121-140), the slot number in three digits, the factor text: a blank before
// it and CR LF after (Standard), the same without line breaks (Compact), or
// three blanks before it and two blanks and LF after (Loose).
std::string Calibrator::downloadReply() const {
    const Layout layout = textLayout();
    const char* before = layout == Layout::Loose ? "   " : " ";
    const char* after = layout == Layout::Loose ? "  \n" : layout == Layout::Compact ? "" : "\r\n";
    std::string out;
    for (int n = 1; n <= kTesterSlots; ++n) {
        char head[8];
        std::snprintf(head, sizeof head, "%c%03d", 'A' + (n - 1) / 20, n);
        out += head + (before + state_.tester[n]) + after;
    }
    return out;
}

Calibrator::Result Calibrator::handleK615(std::string_view command) {
    if (command == "T") return answer(identity());
    if (command == "Y") return answer(factorDump());
    if (command == "X") return answer(frequencyReply());
    if (command == "%") return answer(statusReply());
    if (!command.empty() && (command[0] == 'P' || command[0] == 'N' || command[0] == 'Z'))
        return setK615Factor(command[0], command.substr(1));
    return refused(kUnknownCommand);
}

Calibrator::Result Calibrator::setK615Factor(char letter, std::string_view number) {
    const auto value = wholeNumber(number);
    if (!value) return refused(kInvalidNumber);
    if (!fitsField(*value)) return refused(kOutOfRange);
    if (isAcFunction(settings_.function)) {
        if (letter == 'P')
            state_.acGain[settings_.slot] = *value;
        else if (letter == 'Z')
            state_.acZero[settings_.slot] = *value;
        else
            return refused(kNoSuchFactor);
        return acknowledged();
    }
    const FieldFunction* f = findFieldFunction(settings_.function);
    const auto column = f->letters.find(letter);
    if (column == std::string_view::npos) return refused(kNoSuchFactor);
    state_.fields.at(std::string(f->name))[column] = *value;
    return acknowledged();
}

Calibrator::Result Calibrator::handleE367(std::string_view command) {
    if (command == "V") return answer(identity());
    if (command == "T") return answer(measuredReply());
    if (command == "U") return answer(downloadReply());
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
                if (it == selections.end()) return refused(kUnknownSelection);
                slot = it->second;
            }
            if (last) {
                if (function < 0 || range < 0) return refused(kUnknownSelection);
                Result selected = acknowledged();
                selected.changed = false;
                return selected;
            }
            continue;
        }
        if (!last || part.empty() || part[0] != 'Z') return refused(kUnknownCommand);
        if ((function >= 0) != (range >= 0)) return refused(kUnknownSelection);
        const std::string_view value = part.substr(1);
        if (!caltrim::signedDecimal(value)) return refused(kInvalidNumber);
        state_.tester[slot] = std::string(value);
        return acknowledged();
    }
    return refused(kUnknownCommand);
}

} // namespace calsim
