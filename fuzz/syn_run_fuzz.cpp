// One whole OHMSYN or power adjustment per input, on the fake port and clock,
// with arbitrary record values and calibrator replies: the run always reaches
// its end, and every factor command is a letter and plain digits.
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"
#include "ohmsyn-power/ohmsyn_power_adjust.h"

using namespace caltrim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const auto& build = in.flag() ? ohmsyn_power::kTrimWatt : ohmsyn_power::kTrimOhmsyn;
    const Regional regional{in.flag() ? ',' : '.'};

    const RecordFile file{fuzz::scratchRecordPath("syn"), RecordFile::kStandard};
    fuzz::writeFuzzedRecord(in, file);

    fuzz::fuzzAdjustRun(in, regional, LinkRules{.logWord = true}, [&](RunState& run) {
        ohmsyn_power::SynRun syn{run, build};
        AdjustRunConfig config = ohmsyn_power::synRunConfig(syn);
        config.recordFile = file;
        AdjustRun(run, config);
    });
    return 0;
}
