// What every whole-run fuzz target checks.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/adjust_run.h"
#include "core/host_record.h"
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

} // namespace caltrim::fuzz
