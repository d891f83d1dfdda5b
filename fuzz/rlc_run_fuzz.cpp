// SPDX-License-Identifier: GPL-3.0-or-later
// One whole resistance, capacitance, inductance or PRT adjustment per input,
// on the fake port and clock, with arbitrary record values and calibrator
// replies: the run always reaches its end, and every factor it sends (taken
// from the reading, no dump read) fits the calibrator's field.
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"
#include "rlc/rlc_adjust.h"

using namespace caltrim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const rlc::RlcBuild* builds[] = {&rlc::kTrim2t,    &rlc::kTrim2tB,   &rlc::kTrim2tA,
                                     &rlc::kTrim4t,    &rlc::kTrimFarad, &rlc::kTrimHenry,
                                     &rlc::kTrimThermo};
    const rlc::RlcBuild& build = *builds[in.byte() % 7];
    const Regional regional{in.flag() ? ',' : '.'};

    const RecordFile file{fuzz::scratchRecordPath("rlc"), build.recordLength};
    fuzz::writeFuzzedRecord(in, file);

    fuzz::fuzzAdjustRun(in, regional, LinkRules{.logWord = false}, fuzz::FactorDomain{}, nullptr,
                        [&](RunState& run) {
                            rlc::RlcRun rlcRun{run, build, {}};
                            AdjustRunConfig config = rlc::rlcRunConfig(rlcRun);
                            config.recordFile.path = file.path;
                            AdjustRun(run, config);
                        });
    return 0;
}
