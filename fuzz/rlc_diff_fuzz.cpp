// SPDX-License-Identifier: GPL-3.0-or-later
// One resistance, capacitance, inductance or PRT adjustment per input, run
// twice on the fake port and clock against the simulated calibrator with its
// replies in one layout: once on a clean line, once with the input's line
// faults. Both runs end through the program's own ending with the record's
// length kept, and the faulted run sends no factor the clean run does not.
//
// Input: the reply layout (standard, compact, loose) and the field style
// (right, left, zeros, decimal) of the "Y" dump (one byte, see fieldStyle),
// build, regional, firmware (one byte each); the four factors of the "Y" line
// (5 bytes each); the test point (byte), the record's bytes (see
// writeTestPointRecord); the box answers (byte); then the faults.
#include "fuzz/faulted_line.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"
#include "rlc/rlc_adjust.h"

using namespace caltrim;

namespace {

struct Family {
    const char* function;
    fuzz::PointForm points[6];
};
constexpr Family kResistance{"2w",
                             {{"OHMS", "1k", ""},
                              {"OHMS", "100", ""},
                              {"OHMS", "10", ""},
                              {"OHMS", "1M", ""},
                              {"OHMS", "10k", ""},
                              {"OHMS", "100M", ""}}};
constexpr Family kFourWire{"4w",
                           {{"OHMS", "1M", ""},
                            {"OHMS", "1k", ""},
                            {"OHMS", "100", ""},
                            {"OHMS", "10", ""},
                            {"OHMS", "1", ""},
                            {"OHMS", "100k", ""}}};
constexpr Family kFarad{"farad",
                        {{"LCR", "1u", ""},
                         {"LCR", "100n", ""},
                         {"LCR", "10n", ""},
                         {"LCR", "1n", ""},
                         {"LCR", "10u", ""},
                         {"LCR", "100u", ""}}};
constexpr Family kHenry{"henry",
                        {{"LCR", "10m", ""},
                         {"LCR", "1m", ""},
                         {"LCR", "100m", ""},
                         {"LCR", "1", ""},
                         {"LCR", "10", ""},
                         {"LCR", "100u", ""}}};
constexpr Family kThermo{"thermo",
                         {{"PRT", "-50", ""},
                          {"PRT", "0", ""},
                          {"PRT", "100", ""},
                          {"PRT", "400", ""},
                          {"PRT", "-150", ""},
                          {"PRT", "25", ""}}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t lead = in.byte();
    const calsim::Layout layout = fuzz::replyLayout(lead, false);
    const rlc::RlcBuild* builds[] = {&rlc::kTrim2t,    &rlc::kTrim2tB,   &rlc::kTrim2tA,
                                     &rlc::kTrim4t,    &rlc::kTrimFarad, &rlc::kTrimHenry,
                                     &rlc::kTrimThermo};
    const Family* families[] = {&kResistance, &kResistance, &kResistance, &kFourWire,
                                &kFarad,      &kHenry,      &kThermo};
    const int b = in.byte() % 7;
    const rlc::RlcBuild& build = *builds[b];
    const Family& family = *families[b];
    const Regional regional{in.flag() ? ',' : '.'};

    fuzz::ModelSetup setup;
    setup.settings.layout = layout;
    setup.settings.fields = fuzz::fieldStyle(lead, false);
    setup.settings.function = family.function;
    setup.settings.firmware = fuzz::kK615Firmware[in.byte() % std::size(fuzz::kK615Firmware)];
    fuzz::holdFieldFactors(in, setup);

    const RecordFile file{fuzz::scratchRecordPath("rlc-diff"), build.recordLength};
    fuzz::writeTestPointRecord(in, file, family.points[in.byte() % 6]);
    const std::uint8_t boxes = in.byte();
    const fuzz::LineFaults faults = fuzz::decodeLineFaults(in, "TYPNZ", layout);

    fuzz::runCleanAndFaulted(
        setup, faults, {fuzz::recordBefore(file.path)}, fuzz::k615FactorCommand,
        fuzz::adjustLife(regional, LinkRules{.logWord = false}, boxes, [&](RunState& run) {
            rlc::RlcRun rlcRun{run, build, {}};
            AdjustRunConfig config = rlc::rlcRunConfig(rlcRun);
            config.recordFile.path = file.path;
            AdjustRun(run, config);
        }));
    return 0;
}
