// What every whole-run fuzz target checks.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "core/host_record.h"
#include "fuzz/fuzz_input.h"
#include "tests/unit/fake_window.h"

namespace caltrim::fuzz {

inline std::string scratchRecordPath(const std::string& family) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("caltrim-fuzz-" + family + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / "ExtCtrl.dat").string();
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

} // namespace caltrim::fuzz
