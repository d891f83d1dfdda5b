// One whole DC or oscilloscope adjustment per input, on the fake port and
// clock, with arbitrary record values and calibrator replies: the run always
// reaches its end, and every factor command is a letter and plain digits.
#include "dc/dc_adjust.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"

using namespace caltrim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const dc::DcBuild* builds[] = {&dc::kTrimDc, &dc::kTrimOscLevel, &dc::kTrimOscRef};
    const dc::DcBuild& build = *builds[in.byte() % 3];
    const Regional regional{in.flag() ? ',' : '.'};

    const RecordFile file{fuzz::scratchRecordPath("dc"), RecordFile::kStandard};
    fuzz::writeFuzzedRecord(in, file);

    fuzz::fuzzAdjustRun(in, regional, LinkRules{.logWord = true}, [&](RunState& run) {
        dc::DcRun dcRun{run, build};
        AdjustRunConfig config = dc::dcRunConfig(dcRun);
        config.recordFile = file;
        AdjustRun(run, config);
    });
    return 0;
}
