// SPDX-License-Identifier: GPL-3.0-or-later
// What every whole-run fuzz target checks.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ac/ac_adjust.h"
#include "core/adjust_run.h"
#include "core/asked_twice.h"
#include "core/calibrator_link.h"
#include "core/factor_adjust.h"
#include "core/host_record.h"
#include "core/k615_protocol.h"
#include "core/reply_shape.h"
#include "fuzz/faulted_line.h"
#include "fuzz/fuzz_input.h"
#include "history/history.h"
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

// The simulated calibrator a run talks to: its settings and the factors it
// holds at the start.
struct ModelSetup {
    calsim::Settings settings;
    calsim::FactorState state = calsim::defaultState();
};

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

// Firmware versions of the K615/K819 on either side of every threshold the
// programs know; the AC list adds those of the AC dump and tables.
inline constexpr const char* kK615Firmware[] = {"2.0", "7.50", "8.10", "9.0", "9.6", "10.2"};
inline constexpr const char* kAcFirmware[] = {"2.0",  "7.50", "8.10", "9.0",
                                              "9.50", "9.6",  "10.2", "11.2"};
// The calibration frequencies of the exact-frequency tables.
inline constexpr long kAcFrequencies[] = {
    40,    63,    107,   207,    407,    707,    1000,   2000, 5000,   10000,  20000,
    40000, 50000, 60000, 10,     30,     56,     106,    206,  596,    3500,   7500,
    15000, 30000, 80000, 100000, 200000, 400000, 500000, 23,   700000, 1000000};

// An AC model of `build` (function "ac3", "ac" or "acx"): firmware and
// frequency from the input (one byte each), set to the slot the build takes
// for them (slot 7 where it takes none).
inline void settleAcModel(Input& in, ModelSetup& setup, const ac::AcBuild& build,
                          const char* function) {
    setup.settings.model = calsim::Model::K615;
    setup.settings.function = function;
    setup.settings.firmware = kAcFirmware[in.byte() % std::size(kAcFirmware)];
    setup.settings.frequency = kAcFrequencies[in.byte() % std::size(kAcFrequencies)];
    const auto slot = ac::frequencySlot(static_cast<double>(setup.settings.frequency),
                                        calsim::firmwareNumber(setup.settings.firmware), build);
    setup.settings.slot = slot && *slot <= calsim::kAcSlots ? *slot : 7;
}

// The gain and zero factor of the AC model's slot, from the input (4 bytes
// each).
inline void holdAcFactors(Input& in, ModelSetup& setup) {
    setup.state.acGain[setup.settings.slot] = fieldValue(in, calsim::kUnityGain);
    setup.state.acZero[setup.settings.slot] = fieldValue(in, 0);
}

// Replies of the calibrator's exact shape: the simulated calibrator answers,
// set up from the input at its first answer (`settle`: the settings, and the
// slot of an AC run), with the factors of every "Y" dump taken afresh from
// the input (`refresh`), so that well-formed dumps carry numbers of every
// kind.
struct ShapedReplies {
    std::function<void(Input&, ModelSetup&)> settle;
    std::function<void(Input&, ModelSetup&)> refresh;
    std::optional<ModelSetup> setup;

    std::string answer(Input& in, const std::string& command) {
        if (!setup) {
            setup.emplace();
            settle(in, *setup);
        }
        if (command == kFactorDumpQuery) refresh(in, *setup);
        calsim::Calibrator model(setup->settings, setup->state);
        return model.handle(command).reply;
    }
};

// A first byte of an answer from here on asks for a shaped reply.
inline constexpr std::uint8_t kShapedReply = 0xF0;

// Answers every command from the input: after a byte below kShapedReply,
// the next text, arriving byte / 50 seconds after the write (up to past the
// time-out and the bound of an attempt); after a higher one, and when there
// are `shaped` replies, the shaped reply at once.
inline FakeSerialPort::Responder fuzzedReplies(Input& in, ShapedReplies* shaped = nullptr) {
    return [&in, shaped](const std::string& command) {
        const std::uint8_t how = in.byte();
        if (shaped != nullptr && how >= kShapedReply)
            return FakeSerialPort::Pieces{{shaped->answer(in, command), 0.0}};
        return FakeSerialPort::Pieces{{in.text(), how / 50.0}};
    };
}

// The number of a K615 factor command: a whole number that fits the
// calibrator's factor field, without sign "+", point or exponent.
inline std::optional<long long> factorNumber(std::string_view text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    if (value < kDumpFieldMin || value > kDumpFieldMax) return std::nullopt;
    return value;
}

// What the factor commands of one K615 family must respect.
struct FactorDomain {
    // The letters of its factor commands.
    std::string letters = "ZPN";
    // The letters of its gain commands and the band each new gain lies in.
    std::string gainLetters;
    GainBand band = kTenPercentBand;
    // A "P" after a "Z" of the same dump is a zero point's full-scale
    // balance, not a gain (AC).
    bool balanceAfterZero = false;
    // When the family computes its factors from a "Y" dump: per factor
    // letter, the columns of the dump fields its factor may come from (none
    // for a factor the build does not read). Every factor command then
    // follows a "Y" whose reply a run may read (readableDump) and that holds
    // a number in one of its letter's fields. Empty: no dump is read.
    std::map<char, std::vector<int>> dumpColumns;
    // How the family's link ends a reply.
    ReplyEnd end = ReplyEnd::Terminator;
};

// The columns given, without those of 0 (a factor the build does not read).
inline std::vector<int> readColumns(std::initializer_list<int> columns) {
    std::vector<int> out;
    for (const int c : columns)
        if (c > 0) out.push_back(c);
    return out;
}

// The exchange ended with a reply as the link ends one, at its first
// attempt.
inline bool endedAtOnce(const History::Exchange& e, ReplyEnd end) {
    const bool ended = e.reply.ends_with(kReplyTerminator) ||
                       (end == ReplyEnd::TerminatorOrCrLf && e.reply.ends_with("\r\n"));
    return e.outcome != kPortErrorOutcome && e.attempts == 1 && ended;
}

// The reply of a "Y" exchange as the run took it (core/asked_twice.h): empty
// after a port error, and whole as far as the history tells. The history
// keeps no mark of late characters that replaced what was collected, so a
// reply counts as whole when it and the exchange before it (`before`, none
// for the first) ended at once: it may be whole where the link said it was
// not, never the other way round.
inline AskedReply askedAsRecorded(const History::Exchange* before, const History::Exchange& e,
                                  ReplyEnd end) {
    if (e.outcome == kPortErrorOutcome) return {};
    return {e.reply, endedAtOnce(e, end) && (before == nullptr || endedAtOnce(*before, end))};
}

// The text a run may read factors from after the "Y" replies `earlier` and
// `used` (confirmedReply, core/asked_twice.h): `used` when it may be whole
// and is complete and clean, else `earlier` when it confirms `used` as a
// reply not read whole; none otherwise.
inline std::optional<std::string> readableDump(const AskedReply& earlier, const AskedReply& used,
                                               ReplyEnd end) {
    if (used.whole && replyBody(used.reply, end)) return used.reply;
    if (confirmsJoined(earlier, {used.reply, false}, end)) return earlier.reply;
    return std::nullopt;
}

// A field at one of `columns` of the dump `reply` holds a number as the
// programs read one (dumpFieldNumber).
inline bool holdsNumber(const std::string& reply, const std::vector<int>& columns, ReplyEnd end) {
    return std::any_of(columns.begin(), columns.end(), [&](int column) {
        std::string why;
        return dumpFieldNumber({reply, std::nullopt, end}, {column, kDumpFieldWidth}, why)
            .has_value();
    });
}

// Every factor command written carries a number of the calibrator's field;
// in the exchanges, in order, every factor command follows a dump the run
// may read with a number where its factor comes from, and every gain lies in
// the family's band.
inline void requireFactorDomain(const std::vector<std::string>& written,
                                const std::vector<History::Exchange>& exchanges,
                                const FactorDomain& domain) {
    const auto factor = [&](const std::string& c) {
        return !c.empty() && domain.letters.find(c[0]) != std::string::npos;
    };
    for (const std::string& c : written)
        if (factor(c)) require(factorNumber(std::string_view(c).substr(1)).has_value());
    AskedReply lastDump;
    std::optional<std::string> dump;
    bool zeroSent = false;
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        const History::Exchange& e = exchanges[i];
        if (e.command == kFactorDumpQuery) {
            const AskedReply asked =
                askedAsRecorded(i == 0 ? nullptr : &exchanges[i - 1], e, domain.end);
            dump = readableDump(lastDump, asked, domain.end);
            lastDump = asked;
            zeroSent = false;
            continue;
        }
        if (!factor(e.command)) continue;
        const char letter = e.command[0];
        if (!domain.dumpColumns.empty()) {
            require(dump.has_value());
            const auto columns = domain.dumpColumns.find(letter);
            if (columns != domain.dumpColumns.end() && !columns->second.empty())
                require(holdsNumber(*dump, columns->second, domain.end));
        }
        const bool balance = domain.balanceAfterZero && letter == 'P' && zeroSent;
        if (domain.gainLetters.find(letter) != std::string::npos && !balance) {
            const auto value = factorNumber(std::string_view(e.command).substr(1));
            require(value && inBand(domain.band, static_cast<double>(*value)));
        }
        if (letter == 'Z') zeroSent = true;
    }
}

// Every command that starts with one of `letters` carries a factor as the
// calibrator stores one: a plain decimal (no exponent) whose whole part fits
// its factor field.
inline void requireDecimalFactors(const std::vector<std::string>& commands,
                                  const std::string& letters) {
    for (const std::string& c : commands) {
        if (c.empty() || letters.find(c[0]) == std::string::npos) continue;
        const std::string number = c.substr(1);
        require(plainDecimal(number) && fitsFactorField(std::strtod(number.c_str(), nullptr)));
    }
}

// One whole adjust run on the fake port and clock with the run's history
// kept, as the programs keep it: the calibrator answers every command from
// the input (shaped replies where `shaped` is given), `life` runs the program
// on the run state, and the run must end through exitProgram with its factor
// commands within `domain`. With CALTRIM_FUZZ_SHOW set, every run prints its
// exchanges and the status text.
template <typename Life>
void fuzzAdjustRun(Input& in, const Regional& regional, LinkRules rules, const FactorDomain& domain,
                   ShapedReplies* shaped, Life&& life) {
    FakeClock clock;
    FakeSerialPort port(clock);
    port.responder = fuzzedReplies(in, shaped);
    History history;
    port.recordTo(&history);
    FakeWindow window;
    CalibratorLink link(port, clock, &window, rules);
    RunState run(window, link, clock);
    run.regional = regional;
    run.history = &history;
    runToItsEnd([&] { life(run); });
    if (std::getenv("CALTRIM_FUZZ_SHOW") != nullptr) {
        for (const History::Exchange& e : history.exchanges())
            std::fprintf(stderr, "%s -> %zu characters, %s\n", e.command.c_str(), e.reply.size(),
                         e.outcome.c_str());
        std::fprintf(stderr, "--- status text\n%s\n", window.text().c_str());
    }
    requireFactorDomain(port.commands(), history.exchanges(), domain);
}

// --- Differential runs: the same run on a clean and on a faulted line -------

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

// What a run hands on besides its commands, read after it ends: a file it
// writes, a value it leaves the host. The faulted run's must be the clean
// run's, or one of `givenUp`: what a run leaves that took nothing from the
// calibrator (the file as it was found, no value).
struct HandedOn {
    std::string what;                // for the report of a failure
    std::optional<std::string> text; // none: no such file
    std::vector<std::optional<std::string>> givenUp;
};

// The bytes of the file at `path`; none when there is none.
inline std::optional<std::string> fileIfAny(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    return fileBytes(path);
}

// One run of `life(port, clock)` against a fresh model on a line with
// `faults`, from the files as given: it must end through the program's own
// ending with every record's length kept. `handedOn()` reads what it handed
// on.
struct LineRun {
    std::vector<std::string> commands;
    std::string transcript;
    std::vector<HandedOn> handedOn;
};
template <typename Life, typename Read>
LineRun runOnLine(const ModelSetup& setup, LineFaults faults, const std::vector<FileBefore>& files,
                  Life&& life, Read&& handedOn) {
    putBack(files);
    FakeClock clock;
    FakeSerialPort port(clock);
    calsim::Calibrator model(setup.settings, setup.state);
    FaultedLine line(model, port, std::move(faults));
    runToItsEnd([&] { life(port, clock); });
    requireLengthsKept(files);
    return {port.commands(), line.transcript, handedOn()};
}

inline std::string shownHanded(const std::optional<std::string>& text) {
    return text ? "\"" + shownText(*text) + "\"" : std::string("none");
}

// The run on a clean line, then on the faulted one: every factor command of
// the faulted run (`isFactor`) is one the clean run sent too, and what it
// handed on (`handedOn()`, see HandedOn) is the clean run's or what a run
// that gave up leaves. A failure prints both runs' exchanges; so does every
// run with CALTRIM_FUZZ_SHOW set.
template <typename IsFactor, typename Life, typename Read>
void runCleanAndFaulted(const ModelSetup& setup, const LineFaults& faults,
                        const std::vector<FileBefore>& files, IsFactor&& isFactor, Life&& life,
                        Read&& handedOn) {
    const LineRun clean = runOnLine(setup, {}, files, life, handedOn);
    const LineRun faulted = runOnLine(setup, faults, files, life, handedOn);
    const auto sentClean = [&](const std::string& c) {
        return std::find(clean.commands.begin(), clean.commands.end(), c) != clean.commands.end();
    };
    const auto stray =
        std::find_if(faulted.commands.begin(), faulted.commands.end(),
                     [&](const std::string& c) { return isFactor(c) && !sentClean(c); });
    // The first thing handed on that is neither the clean run's nor a
    // given-up run's.
    std::size_t strayAt = 0;
    for (; strayAt < faulted.handedOn.size(); ++strayAt) {
        const HandedOn& h = faulted.handedOn[strayAt];
        const auto& givenUp = h.givenUp;
        if (h.text != clean.handedOn[strayAt].text &&
            std::find(givenUp.begin(), givenUp.end(), h.text) == givenUp.end())
            break;
    }
    const bool strayHanded = strayAt < faulted.handedOn.size();
    const bool failed = stray != faulted.commands.end() || strayHanded;
    if (failed || std::getenv("CALTRIM_FUZZ_SHOW") != nullptr) {
        std::fprintf(stderr, "--- clean line\n%s--- faulted line\n%s", clean.transcript.c_str(),
                     faulted.transcript.c_str());
        if (stray != faulted.commands.end())
            std::fprintf(stderr, "--- the faulted run sent %s, the clean run did not\n",
                         stray->c_str());
        if (strayHanded)
            std::fprintf(stderr, "--- the faulted run left %s %s, the clean run %s\n",
                         faulted.handedOn[strayAt].what.c_str(),
                         shownHanded(faulted.handedOn[strayAt].text).c_str(),
                         shownHanded(clean.handedOn[strayAt].text).c_str());
    }
    require(!failed);
}

// The same with nothing handed on but the factor commands.
template <typename IsFactor, typename Life>
void runCleanAndFaulted(const ModelSetup& setup, const LineFaults& faults,
                        const std::vector<FileBefore>& files, IsFactor&& isFactor, Life&& life) {
    runCleanAndFaulted(setup, faults, files, std::forward<IsFactor>(isFactor),
                       std::forward<Life>(life), [] { return std::vector<HandedOn>{}; });
}

// A K615 factor command: any command that starts with "P", "N" or "Z",
// whatever follows.
inline bool k615FactorCommand(const std::string& c) {
    return !c.empty() && std::string_view("PNZ").find(c[0]) != std::string_view::npos;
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
