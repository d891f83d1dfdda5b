// SPDX-License-Identifier: GPL-3.0-or-later
// One whole run of trim-keyin (a scripted operator) or of factorpeek per
// input, on the fake port and clock, with arbitrary record values, typed
// texts and calibrator replies: the run always reaches its end, factorpeek
// sends only "Y", and every factor trim-keyin sends is "P" and a plain
// decimal whose whole part fits the calibrator's factor field.
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"
#include "manual/keyin.h"
#include "manual/readback.h"

using namespace caltrim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const bool readback = in.flag();
    const Regional regional{in.flag() ? ',' : '.'};
    static const char* const kKeywords[] = {"res2", "res3", "RES4", "cap", "ind", "prt", ""};
    const std::string keyword = kKeywords[in.byte() % 7];

    const RecordFile file{fuzz::scratchRecordPath("manual"), RecordFile::kStandard};
    fuzz::writeFuzzedRecord(in, file);

    FakeClock clock;
    FakeSerialPort port(clock);
    port.responder = fuzz::fuzzedReplies(in);
    FakeEntryWindow window;
    fuzz::fuzzedOperator(in, window);
    CalibratorLink link(port, clock, &window, LinkRules{.logWord = false});
    RunState run(window, link, clock);
    run.regional = regional;
    if (readback) {
        manual::ReadbackRun peek{run, file, file};
        fuzz::runToItsEnd([&] { manual::runReadback(peek, keyword); });
        fuzz::require(port.commands() == std::vector<std::string>(port.commands().size(), "Y"));
    } else {
        manual::KeyinRun keyin{run, window, file};
        fuzz::runToItsEnd([&] { manual::runKeyin(keyin); });
        fuzz::requireDecimalFactors(port.commands(), "PNZ");
    }
    return 0;
}
