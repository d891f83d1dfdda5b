// SPDX-License-Identifier: GPL-3.0-or-later
// One OHMSYN or power adjustment per input, run twice on the fake port and
// clock against the simulated calibrator with its replies in one layout: once
// on a clean line, once with the input's line faults. Both runs end through
// the program's own ending with the record's length kept, and the faulted run
// sends no factor the clean run does not.
//
// Input: the reply layout (standard, compact, loose) and the field style
// (right, left, zeros, decimal) of the "Y" dump (one byte, see fieldStyle),
// build, regional, firmware (one byte each); the four factors of the "Y" line
// (5 bytes each); the test point (byte), the record's bytes (see
// writeTestPointRecord); the box answers (byte); then the faults.
#include "fuzz/faulted_line.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"
#include "ohmsyn-power/ohmsyn_power_adjust.h"

using namespace caltrim;

namespace {

constexpr fuzz::PointForm kOhmsynPoints[] = {
    {"OHM", "-100.00R", "100.00R"},  {"OHM", "100.00R", "100.00R"},
    {"OHM", "0.00R", "100.00R"},     {"OHM", "-10.000R", "10.000R"},
    {"OHM", "1.0000kR", "1.0000kR"}, {"OHM", "-1.0000kR", "1.0000kR"}};
constexpr fuzz::PointForm kPowerPoints[] = {
    {"PWR", "10.000W", "10.000W"},  {"PWR", "100.00W", "100.00W"}, {"PWR", "0.000W", "10.000W"},
    {"PWR", "-10.000W", "10.000W"}, {"PWR", "1.0000W", "1.0000W"}, {"PWR", "1.0000kW", "1.0000kW"}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t lead = in.byte();
    const calsim::Layout layout = fuzz::replyLayout(lead, false);
    const bool power = in.flag();
    const auto& build = power ? ohmsyn_power::kTrimWatt : ohmsyn_power::kTrimOhmsyn;
    const Regional regional{in.flag() ? ',' : '.'};

    fuzz::ModelSetup setup;
    setup.settings.layout = layout;
    setup.settings.fields = fuzz::fieldStyle(lead, false);
    setup.settings.function = power ? "power" : "ohmsyn";
    setup.settings.firmware = fuzz::kK615Firmware[in.byte() % std::size(fuzz::kK615Firmware)];
    fuzz::holdFieldFactors(in, setup);

    const RecordFile file{fuzz::scratchRecordPath("syn-diff"), RecordFile::kStandard};
    const std::uint8_t point = in.byte();
    fuzz::writeTestPointRecord(in, file,
                               power ? kPowerPoints[point % 6] : kOhmsynPoints[point % 6]);
    const std::uint8_t boxes = in.byte();
    const fuzz::LineFaults faults = fuzz::decodeLineFaults(in, "TYPNZ", layout);

    fuzz::runCleanAndFaulted(
        setup, faults, {fuzz::recordBefore(file.path)}, fuzz::k615FactorCommand,
        fuzz::adjustLife(regional, LinkRules{.logWord = true}, boxes, [&](RunState& run) {
            ohmsyn_power::SynRun syn{run, build};
            AdjustRunConfig config = ohmsyn_power::synRunConfig(syn);
            config.recordFile = file;
            AdjustRun(run, config);
        }));
    return 0;
}
