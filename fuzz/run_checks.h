// What every whole-run fuzz target checks.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/adjust_run.h"
#include "core/host_record.h"
#include "fuzz/faulted_line.h"
#include "fuzz/fuzz_input.h"
#include "tests/unit/fake_entry_window.h"
#include "tests/unit/fake_serial_port.h"
#include "tests/unit/fake_window.h"

namespace caltrim::fuzz {

inline std::string scratchRecordPath(const std::string& family) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("caltrim-fuzz-" + family + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / "ExtCtrl.dat").string();
}

// Makes a scratch directory the current one while it lives, for the programs
// that keep their files there (libFuzzer's own paths stay relative to the
// directory it was started in).
class InScratchDirectory {
public:
    explicit InScratchDirectory(const std::string& family)
        : before_(std::filesystem::current_path()) {
        static const auto dir = std::filesystem::temp_directory_path() /
                                ("caltrim-fuzz-" + family + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    ~InScratchDirectory() { std::filesystem::current_path(before_); }
    InScratchDirectory(const InScratchDirectory&) = delete;
    InScratchDirectory& operator=(const InScratchDirectory&) = delete;

private:
    std::filesystem::path before_;
};

// Answers every command with the next text of the input, arriving up to five
// seconds after the write (past the time-out and the bound of an attempt).
inline FakeSerialPort::Responder fuzzedReplies(Input& in) {
    return [&in](const std::string&) {
        const double delay = in.byte() / 50.0;
        return FakeSerialPort::Pieces{{in.text(), delay}};
    };
}

// Box answers and an operator script from the input: a few typed texts and
// clicks, always ending with the window closed.
inline void fuzzedOperator(Input& in, FakeEntryWindow& window) {
    static constexpr BoxAnswer kAnswers[] = {BoxAnswer::OK, BoxAnswer::Yes, BoxAnswer::No,
                                             BoxAnswer::Retry, BoxAnswer::Cancel};
    for (int n = in.byte() % 4; n > 0; --n)
        window.answers.push_back(kAnswers[in.byte() % 5]);
    for (int n = in.byte() % 4; n > 0; --n) {
        switch (in.byte() % 4) {
        case 0:
            window.script.push_back("click OK");
            break;
        case 1:
            window.script.push_back("key Enter");
            break;
        case 2:
            window.script.push_back("click Cancel");
            break;
        default:
            window.script.push_back("type " + in.text());
            break;
        }
    }
    window.script.push_back("close");
}

// A record whose texts and numbers come from the input.
inline void writeFuzzedRecord(Input& in, const RecordFile& file) {
    HostRecord r;
    r.functionCode = in.text();
    r.frequency = in.text();
    r.nominal = in.text();
    r.range = in.text();
    r.reading = in.text();
    r.mode = in.flag() ? "B" : "";
    r.percentOfSpec = static_cast<std::int16_t>(in.byte() | (in.byte() << 8));
    r.rerunCountIn = static_cast<std::int16_t>(in.byte() | (in.byte() << 8));
    r.serialPort = in.text();
    r.resultText = in.text();
    writeHostRecord(r, file);
}

// Runs a program's whole life: it must end through exitProgram and nothing
// else may escape.
template <typename F> void runToItsEnd(F&& life) {
    try {
        life();
    } catch (const ProgramExit& end) {
        require(end.code == 0 || end.code == 1);
        return;
    }
    violated();
}

// Every command that starts with one of `letters` and carries a number is the
// letter, an optional '-' and decimal digits.
inline void requireFactorCommands(const std::vector<std::string>& commands,
                                  const std::string& letters) {
    for (const std::string& c : commands) {
        if (c.size() < 2 || letters.find(c[0]) == std::string::npos) continue;
        std::size_t i = 1;
        if (c[i] == '-') ++i;
        require(i < c.size());
        require(std::all_of(c.begin() + static_cast<std::ptrdiff_t>(i), c.end(),
                            [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); }));
    }
}

// Every command that starts with one of `letters` carries a number as the
// programs write it: an optional '-', digits with at most one '.', and an
// optional exponent ("E-05"). The manual program sends a typed value
// unscaled when the operator confirms units it does not know.
inline void requireNumberCommands(const std::vector<std::string>& commands,
                                  const std::string& letters) {
    static const std::regex number(R"(-?([0-9]+\.?[0-9]*|\.[0-9]+)(E[+-][0-9]+)?)");
    for (const std::string& c : commands) {
        if (c.empty() || letters.find(c[0]) == std::string::npos) continue;
        require(std::regex_match(c.begin() + 1, c.end(), number));
    }
}

// Every command that starts with `letter` carries a plain number after it:
// an optional sign, digits, an optional fraction and exponent.
inline void requireNumberCommands(const std::vector<std::string>& commands, char letter) {
    for (const std::string& c : commands) {
        if (c.empty() || c[0] != letter) continue;
        require(c.size() > 1);
        require(std::all_of(c.begin() + 1, c.end(), [](char ch) {
            return std::isdigit(static_cast<unsigned char>(ch)) || ch == '-' || ch == '+' ||
                   ch == '.' || ch == 'E';
        }));
    }
}

// One whole adjust run on the fake port and clock: the calibrator answers
// every command from the input, `life` runs the program on the run state,
// and the run must end through exitProgram with every factor command a
// letter and plain digits.
template <typename Life>
void fuzzAdjustRun(Input& in, const Regional& regional, LinkRules rules, Life&& life) {
    FakeClock clock;
    FakeSerialPort port(clock);
    port.responder = fuzzedReplies(in);
    FakeWindow window;
    CalibratorLink link(port, clock, &window, rules);
    RunState run(window, link, clock);
    run.regional = regional;
    runToItsEnd([&] { life(run); });
    requireFactorCommands(port.commands(), "ZPN");
}

// --- Differential runs: the same run on a clean and on a faulted line -------

// The simulated calibrator a run talks to: its settings and the factors it
// holds at the start.
struct ModelSetup {
    calsim::Settings settings;
    calsim::FactorState state = calsim::defaultState();
};

// A file a run finds in place, put back before each run; a record must keep
// its length.
struct FileBefore {
    std::string path;
    std::string bytes;
    bool keepsLength = true;
};

inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void putBack(const std::vector<FileBefore>& files) {
    for (const FileBefore& f : files)
        std::ofstream(f.path, std::ios::binary | std::ios::trunc) << f.bytes;
}

inline void requireLengthsKept(const std::vector<FileBefore>& files) {
    for (const FileBefore& f : files) {
        if (!f.keepsLength) continue;
        std::error_code ec;
        const auto size = std::filesystem::file_size(f.path, ec);
        require(!ec && size == f.bytes.size());
    }
}

inline FileBefore recordBefore(const std::string& path) {
    return {path, fileBytes(path), true};
}

// A value within the 9-character field (five bytes): mostly near `typical`,
// now and then anywhere in the field.
inline long long fieldValue(Input& in, long long typical) {
    const std::uint8_t how = in.byte();
    std::uint32_t raw = 0;
    for (int shift = 0; shift < 32; shift += 8)
        raw |= static_cast<std::uint32_t>(in.byte()) << shift;
    if (how % 8 == 0) return static_cast<long long>(raw % 1099999999u) - 99999999;
    const long long spread = how % 8 < 4 ? 1000 : 10000000;
    return std::clamp(typical + static_cast<long long>(raw % (2 * spread + 1)) - spread,
                      -99999999LL, 999999999LL);
}

// The factors the model holds for its field function, from the input (four
// values, whether the function holds a column or not).
inline void holdFieldFactors(Input& in, ModelSetup& setup) {
    const calsim::FieldFunction* f = calsim::findFieldFunction(setup.settings.function);
    auto& values = setup.state.fields[std::string(f->name)];
    for (std::size_t c = 0; c < 4; ++c) {
        const long long v = fieldValue(in, f->defaults[c]);
        if (!f->fields[c].empty()) values[c] = v;
    }
}

// A test point as the host hands it over: texts from the family's valid forms
// (a reading near the nominal value), now and then one field arbitrary.
struct PointForm {
    const char* functionCode;
    const char* nominal;
    const char* range;
    const char* serialPort = "COM1";
};

// The nominal value's number times a factor near one, with its unit.
inline std::string readingNear(Input& in, const std::string& nominal) {
    static constexpr double kFactors[] = {1.0,   1.00001, 0.99999, 1.0001, 0.9999, 1.001,
                                          0.999, 1.01,    0.99,    1.1,    0.9,    1.000012};
    const double factor = kFactors[in.byte() % 12];
    std::size_t end = 0;
    while (end < nominal.size() && (std::isdigit(static_cast<unsigned char>(nominal[end])) ||
                                    nominal[end] == '.' || nominal[end] == '-'))
        ++end;
    double value = 0;
    if (std::sscanf(nominal.substr(0, end).c_str(), "%lf", &value) != 1) return nominal;
    char text[40];
    std::snprintf(text, sizeof text, "%.7g", value * factor);
    return text + nominal.substr(end);
}

inline void writeTestPointRecord(Input& in, const RecordFile& file, const PointForm& point,
                                 const std::string& frequency = "") {
    HostRecord r;
    r.functionCode = point.functionCode;
    r.frequency = frequency;
    r.nominal = point.nominal;
    r.range = point.range;
    r.reading = readingNear(in, point.nominal);
    r.mode = in.byte() % 4 == 0 ? "B" : "";
    r.percentOfSpec = static_cast<std::int16_t>(in.byte() % 10);
    r.rerunCountIn = static_cast<std::int16_t>(in.byte() % 4);
    r.resultText = "host text";
    r.serialPort = point.serialPort;
    r.FactorFileStem1 = "UNIT";
    r.FactorFileStem2 = "42";
    const std::uint8_t odd = in.byte();
    if (odd % 8 == 0) {
        FixedText* texts[] = {&r.functionCode, &r.frequency, &r.nominal, &r.range, &r.reading};
        *texts[(odd / 8) % 5] = in.text();
    }
    writeHostRecord(r, file);
}

// Answers boxes by their title, the same way in both runs whatever order they
// come in: a choice per title from the input, and after the third box of a
// title the answer that ends a loop (OK, No, Cancel).
template <typename Window> class DecidingWindow : public Window {
public:
    using Window::Window;
    std::uint8_t salt = 0;

    BoxAnswer messageBox(const std::string& text, const std::string& boxTitle, BoxIcon icon,
                         BoxButtons buttons) override {
        Window::messageBox(text, boxTitle, icon, buttons);
        std::uint32_t hash = 2166136261u ^ salt;
        for (const char c : boxTitle)
            hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        const bool first = ++seen_[boxTitle] <= 3 && (hash >> 7) % 2 == 0;
        switch (buttons) {
        case BoxButtons::YesNo:
            return first ? BoxAnswer::Yes : BoxAnswer::No;
        case BoxButtons::RetryCancel:
            return first ? BoxAnswer::Retry : BoxAnswer::Cancel;
        default:
            return BoxAnswer::OK;
        }
    }

private:
    std::map<std::string, int> seen_;
};

// An operator who types one value (from `typical`, or from the input) and
// confirms it, a few times over as a refused entry asks, perhaps cancels,
// and closes the window.
inline std::vector<std::string> decidedOperator(Input& in,
                                                const std::vector<std::string>& typical) {
    const std::uint8_t how = in.byte();
    const std::string typed =
        how % 8 == 0 || typical.empty() ? in.text() : typical[how % typical.size()];
    std::vector<std::string> script;
    for (int n = 1 + in.byte() % 3; n > 0; --n) {
        script.push_back("type " + typed);
        script.push_back(in.flag() ? "click OK" : "key Enter");
    }
    if (in.flag()) script.push_back("click Cancel");
    script.push_back("close");
    return script;
}

// One run of `life(port, clock)` against a fresh model on a line with
// `faults`, from the files as given: it must end through the program's own
// ending with every record's length kept.
struct LineRun {
    std::vector<std::string> commands;
    std::string transcript;
};
template <typename Life>
LineRun runOnLine(const ModelSetup& setup, LineFaults faults, const std::vector<FileBefore>& files,
                  Life&& life) {
    putBack(files);
    FakeClock clock;
    FakeSerialPort port(clock);
    calsim::Calibrator model(setup.settings, setup.state);
    FaultedLine line(model, port, std::move(faults));
    runToItsEnd([&] { life(port, clock); });
    requireLengthsKept(files);
    return {port.commands(), line.transcript};
}

// The run on a clean line, then on the faulted one: every factor command of
// the faulted run (`isFactor`) is one the clean run sent too. A failure
// prints both runs' exchanges; so does every run with CALTRIM_FUZZ_SHOW set.
template <typename IsFactor, typename Life>
void runCleanAndFaulted(const ModelSetup& setup, const LineFaults& faults,
                        const std::vector<FileBefore>& files, IsFactor&& isFactor, Life&& life) {
    const LineRun clean = runOnLine(setup, {}, files, life);
    const LineRun faulted = runOnLine(setup, faults, files, life);
    const auto sentClean = [&](const std::string& c) {
        return std::find(clean.commands.begin(), clean.commands.end(), c) != clean.commands.end();
    };
    const auto stray =
        std::find_if(faulted.commands.begin(), faulted.commands.end(),
                     [&](const std::string& c) { return isFactor(c) && !sentClean(c); });
    if (stray != faulted.commands.end() || std::getenv("CALTRIM_FUZZ_SHOW") != nullptr) {
        std::fprintf(stderr, "--- clean line\n%s--- faulted line\n%s", clean.transcript.c_str(),
                     faulted.transcript.c_str());
        if (stray != faulted.commands.end())
            std::fprintf(stderr, "--- the faulted run sent %s, the clean run did not\n",
                         stray->c_str());
    }
    require(stray == faulted.commands.end());
}

// A command that starts with one of `letters` and carries a number after it,
// as the programs write one (see requireNumberCommands): a factor command.
inline bool numberCommand(const std::string& c, std::string_view letters) {
    static const std::regex number(R"(-?([0-9]+\.?[0-9]*|\.[0-9]+)(E[+-][0-9]+)?)");
    return c.size() > 1 && letters.find(c[0]) != std::string_view::npos &&
           std::regex_match(c.begin() + 1, c.end(), number);
}

// A K615 factor command: "P", "N" or "Z" and a number.
inline bool k615FactorCommand(const std::string& c) {
    return numberCommand(c, "PNZ");
}

// An E367 factor command: "Z" and a number, after an optional
// "F<function>/R<range>/" selection.
inline bool e367FactorCommand(const std::string& c) {
    const auto z = c.rfind('Z');
    if (z == std::string::npos || z + 1 >= c.size()) return false;
    if (z != 0 && (c[0] != 'F' || c[z - 1] != '/')) return false;
    return std::any_of(c.begin() + static_cast<std::ptrdiff_t>(z), c.end(),
                       [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); });
}

// The life of an adjust program on the fakes: a window answering boxes by
// title, the link with `rules`, the run state in `regional`.
template <typename Life>
auto adjustLife(const Regional& regional, LinkRules rules, std::uint8_t boxSalt, Life&& life) {
    return [regional, rules, boxSalt, life = std::forward<Life>(life)](FakeSerialPort& port,
                                                                       FakeClock& clock) {
        DecidingWindow<FakeWindow> window;
        window.salt = boxSalt;
        CalibratorLink link(port, clock, &window, rules);
        RunState run(window, link, clock);
        run.regional = regional;
        life(run);
    };
}

} // namespace caltrim::fuzz
