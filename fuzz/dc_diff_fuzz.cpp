// SPDX-License-Identifier: GPL-3.0-or-later
// One DC or oscilloscope adjustment per input, run twice on the fake port and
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
#include "dc/dc_adjust.h"
#include "fuzz/family_builds.h"
#include "fuzz/faulted_line.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"

using namespace caltrim;

namespace {

constexpr fuzz::PointForm kDcPoints[] = {
    {"DCV", "10.0000V", "10.0000V"},   {"DCV", "-10.0000V", "10.0000V"},
    {"DCV", "0.00000V", "10.0000V"},   {"DCV", "1.00000V", "1.00000V"},
    {"DCV", "100.000mV", "100.000mV"}, {"DCV", "-1000.00V", "1000.00V"},
    {"DCI", "1.00000A", "1.00000A"},   {"DCI", "20.0000A", "20.0000A"}};
constexpr fuzz::PointForm kScopePoints[] = {
    {"SCOPE", "1.00000V", "1.00000V"},   {"SCOPE", "10.0000mV", "10.0000mV"},
    {"SCOPE", "100.000mV", "100.000mV"}, {"SCOPE", "0.00000V", "1.00000V"},
    {"SCOPE", "-1.00000V", "1.00000V"},  {"SCOPE", "5.00000V", "5.00000V"},
    {"SCOPE", "200.000mV", "200.000mV"}, {"SCOPE", "2.00000V", "2.00000V"}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t lead = in.byte();
    const calsim::Layout layout = fuzz::replyLayout(lead, false);
    const auto chosen = fuzz::chooseDcBuild(in);
    const dc::DcBuild& build = chosen.build;
    const Regional regional{in.flag() ? ',' : '.'};

    fuzz::ModelSetup setup;
    setup.settings.layout = layout;
    setup.settings.fields = fuzz::fieldStyle(lead, false);
    setup.settings.function = chosen.function;
    setup.settings.firmware = fuzz::kK615Firmware[in.byte() % std::size(fuzz::kK615Firmware)];
    fuzz::holdFieldFactors(in, setup);

    const RecordFile file{fuzz::scratchRecordPath("dc-diff"), RecordFile::kStandard};
    const std::uint8_t point = in.byte();
    fuzz::writeTestPointRecord(in, file,
                               chosen.index == 0 ? kDcPoints[point % 8] : kScopePoints[point % 8]);
    const std::uint8_t boxes = in.byte();
    const fuzz::LineFaults faults = fuzz::decodeLineFaults(in, "TYPNZ", layout);

    fuzz::runCleanAndFaulted(
        setup, faults, {fuzz::recordBefore(file.path)}, fuzz::k615FactorCommand,
        fuzz::adjustLife(regional, LinkRules{.logWord = true}, boxes, [&](RunState& run) {
            dc::DcRun dcRun{run, build};
            AdjustRunConfig config = dc::dcRunConfig(dcRun);
            config.recordFile = file;
            AdjustRun(run, config);
        }));
    return 0;
}
