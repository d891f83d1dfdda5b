// SPDX-License-Identifier: GPL-3.0-or-later
// The "Y" dump fields the DC, oscilloscope, OHMSYN and power builds read, and
// the readback utility's reading of its reply, on arbitrary replies: a field
// is always a number, and the readback gives a text or a RuntimeError.
#include <cmath>

#include "core/errors.h"
#include "core/identity.h"
#include "dc/dc_adjust.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"
#include "manual/readback.h"
#include "ohmsyn-power/ohmsyn_power_adjust.h"
#include "tests/unit/fake_serial_port.h"
#include "tests/unit/fake_window.h"

using namespace caltrim;

namespace {

void requireNumber(const std::string& reply, int column) {
    if (column > 0) fuzz::require(!std::isnan(dumpField(reply, column)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    static const char* const kKeywords[] = {"res2", "RES3", "res4", "cap", "Ind", "prt", "volts"};
    const std::string keyword = kKeywords[in.byte() % 7];
    const Regional regional{in.flag() ? ',' : '.'};
    // The record's nominal: at most 20 characters.
    const std::string nominal = in.text().substr(0, 20);
    const std::string reply(in.remaining());

    for (const dc::DcBuild* build : {&dc::kTrimDc, &dc::kTrimOscLevel, &dc::kTrimOscRef}) {
        requireNumber(reply, build->columns.positive);
        requireNumber(reply, build->columns.negative);
        requireNumber(reply, build->columns.zero);
    }
    for (const ohmsyn_power::SynBuild* build :
         {&ohmsyn_power::kTrimOhmsyn, &ohmsyn_power::kTrimWatt}) {
        requireNumber(reply, 23);
        requireNumber(reply, build->fullScaleColumn);
        requireNumber(reply, build->negativeColumn);
    }

    FakeClock clock;
    FakeSerialPort port(clock);
    port.answer("Y", reply);
    port.open();
    FakeWindow window;
    CalibratorLink link(port, clock, &window, LinkRules{.logWord = false});
    RunState run(window, link, clock);
    run.regional = regional;
    run.record.working.nominal = nominal;
    manual::ReadbackRun peek{run, RecordFile{}, RecordFile{}};
    peek.startResultText = "host";
    passOver([&] {
        const std::string value = manual::readBackValue(peek, keyword);
        fuzz::require(!value.empty());
    });
    return 0;
}
