// SPDX-License-Identifier: GPL-3.0-or-later
// One whole OHMSYN or power adjustment per input, on the fake port and clock,
// with arbitrary record values and calibrator replies, some of them of the
// calibrator's exact shape (the simulated calibrator's, with factors from the
// input): the run always reaches its end, every factor fits the calibrator's
// field and follows a "Y" reply the run may read (complete and clean, or
// confirmed by the one before it) with a number where the factor comes from,
// and a full-scale factor lies within ten percent of unity.
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"
#include "ohmsyn-power/ohmsyn_power_adjust.h"

using namespace caltrim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const bool power = in.flag();
    const auto& build = power ? ohmsyn_power::kTrimWatt : ohmsyn_power::kTrimOhmsyn;
    const Regional regional{in.flag() ? ',' : '.'};

    const RecordFile file{fuzz::scratchRecordPath("syn"), RecordFile::kStandard};
    fuzz::writeFuzzedRecord(in, file);

    fuzz::ShapedReplies shaped;
    shaped.settle = [&](fuzz::Input&, fuzz::ModelSetup& setup) {
        setup.settings.function = power ? "power" : "ohmsyn";
    };
    shaped.refresh = fuzz::holdFieldFactors;
    // A zero point reads the zero factor first, a full-scale point its factor.
    const fuzz::FactorDomain domain{
        .gainLetters = std::string(1, build.fullScaleLetter),
        .dumpColumns = {{kZeroLetter, {kDumpColumn3}},
                        {build.fullScaleLetter, fuzz::readColumns({build.fullScaleColumn})}}};
    fuzz::fuzzAdjustRun(in, regional, LinkRules{.logWord = true}, domain, &shaped,
                        [&](RunState& run) {
                            ohmsyn_power::SynRun syn{run, build};
                            AdjustRunConfig config = ohmsyn_power::synRunConfig(syn);
                            config.recordFile = file;
                            AdjustRun(run, config);
                        });
    return 0;
}
