// SPDX-License-Identifier: GPL-3.0-or-later
// One whole OHMSYN or power adjustment per input, on the fake port and clock,
// with arbitrary record values and calibrator replies, some of them of the
// calibrator's exact shape (the simulated calibrator's, with factors from the
// input): the run always reaches its end, every factor fits the calibrator's
// field and follows a well-formed dump, and a full-scale factor lies within
// ten percent of unity.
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
    const auto fields = dumpFields({23, build.fullScaleColumn, build.negativeColumn});
    const fuzz::FactorDomain domain{
        .gainLetters = std::string(1, build.fullScaleLetter),
        .dumpShape = [&fields](std::string_view reply) { return dumpFieldsShape(reply, fields); }};
    fuzz::fuzzAdjustRun(in, regional, LinkRules{.logWord = true}, domain, &shaped,
                        [&](RunState& run) {
                            ohmsyn_power::SynRun syn{run, build};
                            AdjustRunConfig config = ohmsyn_power::synRunConfig(syn);
                            config.recordFile = file;
                            AdjustRun(run, config);
                        });
    return 0;
}
