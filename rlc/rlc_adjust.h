// SPDX-License-Identifier: GPL-3.0-or-later
// The resistance, capacitance, inductance and PRT adjust programs: the
// measured value scaled to a whole-count factor by the range tables, for the
// seven builds of the family.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/adjust_run.h"
#include "core/value_text.h"
#include "core/window_layout.h"

namespace caltrim::rlc {

// Resistance ranges: scale S and format pattern P of the value text.
struct ResistanceRow {
    double below;
    double S;
    const char* P;
};

// Capacitance and inductance ranges: range scale C and unit factor U.
struct UnitScaleRow {
    double below;
    double C;
    double U;
};

// PRT ranges: scale S.
struct ScaleRow {
    double below;
    double S;
};

enum class Function { TwoWire, FourWire, Capacitance, Inductance, Prt };

// What distinguishes one build of the family from another.
struct RlcBuild {
    const char* name;    // deliverable name
    const char* caption; // set at start-up; "" keeps the window's own
    Function function;
    int recordLength; // RecordFile::kStandard, or kWithoutPort (port 1 always)
    bool setsSerialPort;
    // Two-wire builds: rows of the two-wire table in use (12, or 11 without
    // the 5e8 to 5e9 row), "Z" at the x3 points, and the "N" transfer after
    // the "= " line instead of straight after "P".
    std::size_t twoWireRows;
    bool x3Points;
    bool transferAfterResult;
    const WindowLayout* window;
};

extern const RlcBuild kTrim2t;
extern const RlcBuild kTrim2tB;
extern const RlcBuild kTrim2tA;
extern const RlcBuild kTrim4t;
extern const RlcBuild kTrimFarad;
extern const RlcBuild kTrimHenry;
extern const RlcBuild kTrimThermo;

// Every build of the family, and the build of a deliverable name (none for
// another name).
std::span<const RlcBuild* const> rlcBuilds();
const RlcBuild* findRlcBuild(std::string_view name);

// The range tables.
std::span<const ResistanceRow> twoWireTable(const RlcBuild& build);
std::span<const ResistanceRow> fourWireTable();
std::span<const UnitScaleRow> capacitanceTable();
std::span<const UnitScaleRow> inductanceTable();
std::span<const ScaleRow> prtTable();

// N in one of the closed bands 20..40, 200..400, ..., 2e6..4e6 ohms.
bool isX3Point(double N);
// 50000 < N < 150000: the two-wire factor is copied into the four-wire one.
bool isTransferPoint(double N);

// How the build reads the value texts of its test point: the resistance
// builds keep a final "R4" in the unit.
ValueTextRules pointTextRules(const RlcBuild& build);
// The letter of the factor a point of nominal N sets: "Z" at the x3 points
// of the builds that have them, "N" for four-wire, "P" otherwise (the
// transfer's "N" comes after the point's own factor).
char pointLetter(const RlcBuild& build, double N);

// Shown after "Cal Failed : " when the reading lies outside the accepted band
// around the nominal; nothing is sent.
inline constexpr const char* kOutsideBandText = ">40% From Nominal";

// One run: the shared run state and the value text T handed back to the host
// in resultText.
struct RlcRun {
    RunState& run;
    const RlcBuild& build;
    std::string T;
};

// The adjustment steps. Each appends to the status text, sends its factor
// and sets T; errors end the step with the calculation error box.
void adjustTwoWire(RlcRun& rlc);
void adjustFourWire(RlcRun& rlc);
void adjustCapacitance(RlcRun& rlc);
void adjustInductance(RlcRun& rlc);
void adjustPrt(RlcRun& rlc);

// "Calibration Finished", the restart line, and the record's verdict fields:
// restartFlag -1 (0 for capacitance, inductance and PRT), rerunCountOut 0,
// resultText T.
void rlcVerdict(RlcRun& rlc);

AdjustRunConfig rlcRunConfig(RlcRun& rlc);

// The whole life of the program on `run`; never returns.
[[noreturn]] void runRlc(RunState& run, const RlcBuild& build);

} // namespace caltrim::rlc
