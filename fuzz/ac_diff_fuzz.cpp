// SPDX-License-Identifier: GPL-3.0-or-later
// One AC adjustment per input, run twice on the fake port and clock against
// the simulated calibrator with its replies in one layout: once on a clean
// line, once with the input's line faults. Both runs end through the program's
// own ending with the record's length kept, and the faulted run sends no
// factor the clean run does not.
//
// Input: the reply layout (standard, compact, loose, and for trim-ac3
// unterminated) and the field style (right, left, zeros, decimal) of the "Y"
// dump (one byte, see fieldStyle), build, regional, firmware, frequency (one
// byte each); the slot's gain and zero factor (5 bytes each); the test point
// (byte), the record's bytes (see writeTestPointRecord); the box answers
// (byte); then the faults.
#include "ac/ac_adjust.h"
#include "fuzz/family_builds.h"
#include "fuzz/faulted_line.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"

using namespace caltrim;

namespace {

constexpr fuzz::PointForm kPoints[] = {
    {"ACV", "1.00000V", "1.00000V"},   {"ACV", "0.10000V", "1.00000V"},
    {"ACV", "10.0000V", "10.0000V"},   {"ACV", "100.000mV", "100.000mV"},
    {"ACV", "20.0000mV", "100.000mV"}, {"ACV", "1000.00V", "1000.00V"},
    {"ACI", "1.00000A", "1.00000A"},   {"ACI", "0.10000A", "1.00000A"}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t layout = in.byte();
    const auto chosen = fuzz::chooseAcBuild(in);
    const ac::AcBuild& build = chosen.build;
    const Regional regional{in.flag() ? ',' : '.'};

    fuzz::ModelSetup setup;
    fuzz::settleAcModel(in, setup, build, chosen.function);
    setup.settings.layout = fuzz::replyLayout(layout, build.crLfEndsReply);
    setup.settings.fields = fuzz::fieldStyle(layout, build.crLfEndsReply);
    fuzz::holdAcFactors(in, setup);

    const RecordFile file{fuzz::scratchRecordPath("ac-diff"), RecordFile::kStandard};
    fuzz::writeTestPointRecord(in, file, kPoints[in.byte() % std::size(kPoints)]);
    const std::uint8_t boxes = in.byte();
    const fuzz::LineFaults faults = fuzz::decodeLineFaults(in, "TYX%PZ", setup.settings.layout);

    fuzz::runCleanAndFaulted(
        setup, faults, {fuzz::recordBefore(file.path)}, fuzz::k615FactorCommand,
        fuzz::adjustLife(regional, LinkRules{true, build.crLfEndsReply}, boxes, [&](RunState& run) {
            ac::AcRun acRun{run, build};
            AdjustRunConfig config = ac::acRunConfig(acRun);
            config.recordFile = file;
            AdjustRun(run, config);
        }));
    return 0;
}
