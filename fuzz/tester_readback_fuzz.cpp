// SPDX-License-Identifier: GPL-3.0-or-later
// The E367 readback conversions and the firmware reading on arbitrary "T" and
// "V" replies: a display text or a RuntimeError, nothing else.
#include <cmath>
#include <optional>

#include "core/errors.h"
#include "fuzz/fuzz_input.h"
#include "tester/iepeek.h"
#include "tester/tester_common.h"
#include "tests/unit/fake_serial_port.h"
#include "tests/unit/fake_window.h"

using namespace caltrim;

// The first byte picks the kind (modulo 7), the next flag the decimal separator; two texts then
// serve as the "V" and "T" replies, and whatever is left is the readback to convert.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    static const char* const kKinds[] = {"VoltMeasure", "TestVolt",    "Loop", "BondRes",
                                         "BondCurrent", "TripCurrent", "other"};
    const std::string kind = kKinds[in.byte() % 7];
    const Regional regional{in.flag() ? ',' : '.'};
    const std::string version = in.text();
    const std::string last = in.text();
    const std::string reply(in.remaining());

    std::optional<float> firmware;
    // When the version text raises a RuntimeError, firmware stays empty, the same state as a reply
    // that gives none. The steps below must cope with both.
    passOver([&] {
        firmware = tester::firmwareFromReply(version);
        fuzz::require(!firmware || std::isfinite(*firmware));
    });
    fuzz::require(!tester::firmwareText(firmware, regional).empty());

    FakeClock clock;
    FakeSerialPort port(clock);
    // A "T" sent during the conversion gets this second arbitrary text, independent of the reply
    // passed in.
    port.answer("T", last);
    port.open();
    FakeWindow window;
    CalibratorLink link(port, clock, &window, LinkRules{.logWord = false});
    tester::PeekRun run(window, link, clock);
    run.regional = regional;
    run.firmware = firmware;
    // The result is not examined: the check is that nothing other than a RuntimeError escapes.
    passOver([&] { tester::convertReadback(run, kind, reply); });
    return 0;
}
