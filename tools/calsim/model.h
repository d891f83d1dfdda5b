// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated instrument: the factors it holds, its replies to commands,
// and the state file those factors are loaded from and saved to.
#pragma once

#include "model_kind.h"

#include <array>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace calsim {

inline constexpr long long kUnityGain = 268435456; // 2^28
inline constexpr int kAcSlots = 40;
inline constexpr int kTesterSlots = 140;
inline constexpr std::string_view kTerminator = "*0\r\n";

// How a reply of `layout` ends: the terminator "*0" CR LF, or CR LF alone
// (Unterminated).
constexpr std::string_view replyEnd(Layout layout) {
    return layout == Layout::Unterminated ? std::string_view("\r\n") : kTerminator;
}
// A refused command's reply: `lines` (each ending in CR LF) and, except on
// Unterminated, the terminator after them.
std::string refusalReply(Layout layout, std::string lines);

// A function whose "Y" reply is one line of four 9-character fields at
// columns 1, 12, 23 and 34.
struct FieldFunction {
    std::string_view name;
    std::array<std::string_view, 4> fields; // factor name per column, "" when not held
    std::string_view letters;               // command letter that sets each column, ' ' none
    std::array<long long, 4> defaults;
};

// Which program's firmware thresholds the AC dump follows (see USAGE.md).
enum class AcReader { Ac, Ac3, Acx };

struct FactorState {
    std::array<long long, kAcSlots + 1> acGain{}; // index 1..40
    std::array<long long, kAcSlots + 1> acZero{};
    std::map<std::string, std::array<long long, 4>, std::less<>> fields; // by function name
    std::array<std::string, kTesterSlots + 1> tester;                    // index 1..140
    std::string measured;                                                // what E367 "T" returns
};

class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A function the K615/K819 can be set to (--function): the programs made
// for it, and the commands they send besides the identity query (queries
// whole, then the letters of factor commands, which carry a value).
struct Function {
    std::string_view name;
    std::string_view programs;
    std::string_view queries;
    std::string_view factorLetters;
};
// The programs made for the E367 (--model e367), which has no function.
inline constexpr std::string_view kTesterPrograms = "ietrim, ietrim-keyin, iepeek";

// Every function, the default (ac) first.
std::span<const Function> functions();
bool knownFunction(std::string_view name);

const FieldFunction* findFieldFunction(std::string_view name); // "4w" gives the "2w" table
bool isAcFunction(std::string_view name);

FactorState defaultState();
// Reads FILE over the defaults; throws StateError naming the file and line.
FactorState loadState(const std::string& path);
std::string formatState(const FactorState& state);
// Writes the whole state (through a new temporary file beside it, then
// renamed); throws StateError with the reason when it cannot.
void saveState(const FactorState& state, const std::string& path);

// The number that leads the first four characters of a version text, as the
// programs compare it (blanks skipped; 0 when no number leads).
double firmwareNumber(std::string_view firmware);
// A whole number right-aligned in 9 characters.
std::string field9(long long value);
// `value` in 9 characters as `style` writes it (a number that does not fit
// with decimals is written whole).
std::string field9(long long value, FieldStyle style);
// The 6-character "X" field: right-aligned, values above 32767 as the
// negative 16-bit number (40000 gives -25536).
std::string frequencyField(long frequency);

struct Settings {
    Model model = Model::K615;
    std::string firmware = "10.2";
    long frequency = 1000;
    int slot = 7;
    std::string function = "ac";
    Layout layout = Layout::Standard;
    FieldStyle fields = FieldStyle::Right;
};

class Calibrator {
public:
    Calibrator(Settings settings, FactorState state);

    struct Result {
        std::string reply;    // complete, ending as the layout's replies end (replyEnd)
        bool changed = false; // a factor was set
    };
    // Carries out one command (the text before its CR).
    Result handle(std::string_view command);

    const FactorState& state() const { return state_; }
    const Settings& settings() const { return settings_; }

    // The text of the identity and of the "Y" dump in the run's layout,
    // without the reply's end.
    std::string identity() const;
    std::string factorDump() const;

    // Whether the programs made for the simulated function (or, for the
    // E367, the tester programs) send `command`: its queries whole, its
    // factor commands by their letter. The identity queries "T" and "V" and
    // a bare carriage return (an empty command) always belong.
    bool belongsToFunction(std::string_view command) const;
    // The commands that belong, for a message: "T, X, %, Y, P, Z".
    std::string commandsOfFunction() const;

private:
    Result handleK615(std::string_view command);
    Result handleE367(std::string_view command);
    Result setK615Factor(char letter, std::string_view number);
    std::string fieldDump() const;
    std::string acDump(AcReader reader) const;
    std::string frequencyReply() const;
    std::string statusReply() const;
    std::string measuredReply() const;
    std::string downloadReply() const;
    // The reply to a query: `body` and the layout's end.
    Result answer(std::string body) const;
    Result acknowledged() const;
    Result refused(const std::string& text) const;
    // The layout the texts of the replies follow (Unterminated: Compact).
    Layout textLayout() const;
    // A dump field in the run's field style.
    std::string field(long long value) const;

    Settings settings_;
    FactorState state_;
};

} // namespace calsim
