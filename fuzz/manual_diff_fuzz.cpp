// SPDX-License-Identifier: GPL-3.0-or-later
// One run of trim-keyin (an operator who types a value) or of factorpeek per
// input, run twice on the fake port and clock against the simulated calibrator
// with its replies in one layout: once on a clean line, once with the input's
// line faults. Both runs end through the program's own ending with the
// record's length kept, and the faulted run sends no factor the clean run does
// not.
//
// Input: the reply layout (standard, compact, loose) and the field style
// (right, left, zeros, decimal) of the "Y" dump (one byte, see fieldStyle),
// program, regional, firmware, function (one byte each); the four factors of
// the "Y" line (5 bytes each); the test point (byte), the record's bytes (see
// writeTestPointRecord); the operator (see decidedOperator); the box answers
// (byte); then the faults.
#include "fuzz/faulted_line.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"
#include "manual/keyin.h"
#include "manual/readback.h"

using namespace caltrim;

namespace {

// A readback keyword, the function the calibrator is set to for it, and a
// test point of that kind.
struct Kind {
    const char* keyword;
    const char* function;
    fuzz::PointForm point;
};
constexpr Kind kKinds[] = {
    {"res2", "2w", {"LCR", "1k", ""}},     {"res3", "2w", {"LCR", "100", ""}},
    {"RES4", "4w", {"LCR", "1M", ""}},     {"cap", "farad", {"LCR", "1u", ""}},
    {"ind", "henry", {"LCR", "10mH", ""}}, {"prt", "thermo", {"LCR", "-50", ""}},
    {"res2", "2w", {"LCR", "10kOhm", ""}}, {"cap", "farad", {"LCR", "100nF", ""}}};
const std::vector<std::string> kTyped = {"10.0234", "1.000012k", "0.99998",    "1.00012u",
                                         "-49.98",  "100.01",    "1.0000120M", "10.002m"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t lead = in.byte();
    const calsim::Layout layout = fuzz::replyLayout(lead, false);
    const bool readback = in.flag();
    const Regional regional{in.flag() ? ',' : '.'};

    fuzz::ModelSetup setup;
    setup.settings.layout = layout;
    setup.settings.fields = fuzz::fieldStyle(lead, false);
    setup.settings.firmware = fuzz::kK615Firmware[in.byte() % std::size(fuzz::kK615Firmware)];
    const Kind& kind = kKinds[in.byte() % std::size(kKinds)];
    setup.settings.function = kind.function;
    fuzz::holdFieldFactors(in, setup);

    const RecordFile file{fuzz::scratchRecordPath("manual-diff"), RecordFile::kStandard};
    fuzz::writeTestPointRecord(in, file, kind.point);
    const std::vector<std::string> script = fuzz::decidedOperator(in, kTyped);
    const std::uint8_t boxes = in.byte();
    const fuzz::LineFaults faults = fuzz::decodeLineFaults(in, "YP", layout);

    fuzz::runCleanAndFaulted(setup, faults, {fuzz::recordBefore(file.path)},
                             fuzz::k615FactorCommand, [&](FakeSerialPort& port, FakeClock& clock) {
                                 fuzz::DecidingWindow<FakeEntryWindow> window;
                                 window.salt = boxes;
                                 window.script.assign(script.begin(), script.end());
                                 CalibratorLink link(port, clock, &window,
                                                     LinkRules{.logWord = false});
                                 RunState run(window, link, clock);
                                 run.regional = regional;
                                 if (readback) {
                                     manual::ReadbackRun peek{run, file, file};
                                     manual::runReadback(peek, kind.keyword);
                                 } else {
                                     manual::KeyinRun keyin{run, window, file};
                                     manual::runKeyin(keyin);
                                 }
                             });
    return 0;
}
