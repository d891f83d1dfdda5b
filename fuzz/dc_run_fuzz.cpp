// SPDX-License-Identifier: GPL-3.0-or-later
// One whole DC or oscilloscope adjustment per input, on the fake port and
// clock, with arbitrary record values and calibrator replies, some of them of
// the calibrator's exact shape (the simulated calibrator's, with factors from
// the input): the run always reaches its end, every factor fits the
// calibrator's field and follows a "Y" reply the run may read (complete and
// clean, or confirmed by the one before it) with a number where the factor
// comes from, and a gain lies within ten percent of unity.
#include "dc/dc_adjust.h"
#include "fuzz/family_builds.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"

using namespace caltrim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const auto chosen = fuzz::chooseDcBuild(in);
    const dc::DcBuild& build = chosen.build;
    const Regional regional{in.flag() ? ',' : '.'};

    const RecordFile file{fuzz::scratchRecordPath("dc"), RecordFile::kStandard};
    fuzz::writeFuzzedRecord(in, file);

    fuzz::ShapedReplies shaped;
    shaped.settle = [&](fuzz::Input& from, fuzz::ModelSetup& setup) {
        setup.settings.function = chosen.function;
        setup.settings.firmware = fuzz::kK615Firmware[from.byte() % std::size(fuzz::kK615Firmware)];
    };
    shaped.refresh = fuzz::holdFieldFactors;
    const dc::DcDumpColumns& columns = build.columns;
    const fuzz::FactorDomain domain{
        .gainLetters = "PN",
        .dumpColumns = {{kPositiveLetter, fuzz::readColumns({columns.positive})},
                        {kNegativeLetter, fuzz::readColumns({columns.negative})},
                        {kZeroLetter, fuzz::readColumns({columns.zero})}}};
    fuzz::fuzzAdjustRun(in, regional, LinkRules{.logWord = true}, domain, &shaped,
                        [&](RunState& run) {
                            dc::DcRun dcRun{run, build};
                            AdjustRunConfig config = dc::dcRunConfig(dcRun);
                            config.recordFile = file;
                            AdjustRun(run, config);
                        });
    return 0;
}
