// SPDX-License-Identifier: GPL-3.0-or-later
// factorpeek: reads the factor a K615/K819 calibrator holds for the range
// under test ("Y") and hands it back to the host as a value in the units of
// the nominal. Nothing is sent to the calibrator but the queries.
#pragma once

#include <string>

#include "core/adjust_run.h"
#include "core/host_record.h"
#include "manual/range_tables.h"

namespace caltrim::manual {

inline constexpr const char* kReadbackProgram = "factorpeek";
inline constexpr const char* kReadbackCaption = "K615/K819 Readback Utility";

// Where the factor of a function keyword stands in the "Y" reply (1-based
// column and width) and the table it is read back with (none: no table),
// with the function the factor belongs to and the letter that sets it.
struct ReadbackFunction {
    const char* keyword;
    int column;
    int width;
    const RangeTable* table;
    const char* function;
    char letter;
};

// The keyword's row, compared without regard to case; any other keyword
// reads columns 1 to 9 and has no table.
ReadbackFunction readbackFunction(const std::string& keyword);

// One run of factorpeek.
struct ReadbackRun {
    RunState& run;
    // Read through the current directory's path, written back by the plain
    // name.
    RecordFile readFile{currentDirectoryRecordPath()};
    RecordFile writeFile{};
    // resultText as read at start-up.
    std::string startResultText{};
};

// The value text of the factor that `function` names; resultText as read
// when no reply of the dump's shape came or the nominal has no row in the
// table. Raises when the
// factor text is not a number, and passes serial errors on.
std::string readBackValue(ReadbackRun& peek, const std::string& function);

// The whole life of the program with `commandLine` as the function keyword.
[[noreturn]] void runReadback(ReadbackRun& peek, const std::string& commandLine);

} // namespace caltrim::manual
