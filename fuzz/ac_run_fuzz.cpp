// SPDX-License-Identifier: GPL-3.0-or-later
// One whole AC adjustment per input, on the fake port and clock, with arbitrary
// record values and calibrator replies, some of them of the calibrator's exact
// shape (the simulated calibrator's, with factors from the input): the run
// always reaches its end, every factor it sends fits the calibrator's field and
// follows a "Y" reply the run may read (complete and clean, or confirmed by the
// one before it) with a number where the factor comes from, and a full-scale
// factor lies in the build's accepted band.
#include <vector>

#include "ac/ac_adjust.h"
#include "core/identity.h"
#include "fuzz/family_builds.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"

using namespace caltrim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const auto chosen = fuzz::chooseAcBuild(in);
    const ac::AcBuild& build = chosen.build;
    const Regional regional{in.flag() ? ',' : '.'};

    const RecordFile file{fuzz::scratchRecordPath("ac"), RecordFile::kStandard};
    fuzz::writeFuzzedRecord(in, file);

    fuzz::ShapedReplies shaped;
    shaped.settle = [&](fuzz::Input& from, fuzz::ModelSetup& setup) {
        fuzz::settleAcModel(from, setup, build, chosen.function);
    };
    shaped.refresh = fuzz::holdAcFactors;
    // A zero point and a full-scale point both read the slot's full-scale
    // factor: its field on firmware on each side of the build's thresholds,
    // for every slot.
    std::vector<int> fullScale;
    for (const double firmware : {0.0, build.dump.zeroSlotFirmware, build.dump.firstLineFirmware})
        for (const AcDumpRead& read : acDumpReads(firmware, build.dump))
            if (read.row == 0) fullScale.push_back(read.column);
    const fuzz::FactorDomain domain{.letters = "ZP",
                                    .gainLetters = "P",
                                    .band = build.band,
                                    .balanceAfterZero = true,
                                    .dumpColumns = {{'P', fullScale}, {'Z', fullScale}},
                                    .end = build.crLfEndsReply ? ReplyEnd::TerminatorOrCrLf
                                                               : ReplyEnd::Terminator};
    fuzz::fuzzAdjustRun(in, regional, LinkRules{true, build.crLfEndsReply}, domain, &shaped,
                        [&](RunState& run) {
                            ac::AcRun acRun{run, build};
                            AdjustRunConfig config = ac::acRunConfig(acRun);
                            config.recordFile = file;
                            AdjustRun(run, config);
                        });
    return 0;
}
