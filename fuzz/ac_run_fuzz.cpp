// One whole AC adjustment per input, on the fake port and clock, with
// arbitrary record values and calibrator replies: the run always reaches its
// end, and every factor command it sends is a letter and plain digits.
#include <filesystem>
#include <unistd.h>

#include "ac/ac_adjust.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"
#include "tests/unit/fake_serial_port.h"
#include "tests/unit/fake_window.h"

using namespace caltrim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const ac::AcBuild* builds[] = {&ac::kTrimAc3, &ac::kTrimAc, &ac::kTrimAcx};
    const ac::AcBuild& build = *builds[in.byte() % 3];
    const Regional regional{in.flag() ? ',' : '.'};

    const RecordFile file{fuzz::scratchRecordPath("ac"), RecordFile::kStandard};
    fuzz::writeFuzzedRecord(in, file);

    FakeClock clock;
    FakeSerialPort port(clock);
    for (const char* command : {"T", "X", "%", "Y"})
        port.answer(command, in.text());
    port.responder = [&](const std::string&) { return FakeSerialPort::Pieces{{in.text(), 0.0}}; };
    FakeWindow window;
    CalibratorLink link(port, clock, &window, LinkRules{true, build.crLfEndsReply});
    RunState run(window, link, clock);
    run.regional = regional;
    ac::AcRun acRun{run, build};
    AdjustRunConfig config = ac::acRunConfig(acRun);
    config.recordFile = file;
    fuzz::runToItsEnd([&] { AdjustRun(run, config); });
    fuzz::requireFactorCommands(port.commands(), "ZP");
    return 0;
}
