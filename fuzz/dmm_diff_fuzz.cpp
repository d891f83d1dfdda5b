// SPDX-License-Identifier: GPL-3.0-or-later
// One gpibmeter run per input, twice: once against a meter that answers its
// query cleanly, once with the input's faults on the GPIB reads (the reply
// lost or late, cut, with NUL bytes, CR-only ends, noise, repeated, a byte
// changed or dropped) or the bus gone from some call on. Both runs end
// through the program's own ending with the record's length kept.
//
// Input: the test point (byte), the record's bytes (see
// writeTestPointRecord); the box answers (byte); then the faults.
#include <cstdio>
#include <cstring>

#include "dmm/gpib_meter.h"
#include "fuzz/faulted_line.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"

using namespace caltrim;

namespace {

constexpr fuzz::PointForm kPoints[] = {
    {"DCV", "1.00000V", "1.00000V", "22"},        {"ACV", "10.0000V", "10.0000V", "22"},
    {"DCI", "1.00000A", "1.00000A", "22"},        {"FREQ", "1.00000kHz", "1.00000kHz", "22"},
    {"OHMS", "1.00000kOhm", "1.00000kOhm", "22"}, {"DCV", "-10.0000V", "10.0000V", "7"},
    {"DCV", "100.000mV", "100.000mV", "22.5"},    {"ACI", "100.000mA", "100.000mA", "22"}};

// A meter on the bus: its reading to every query, damaged by the faults on
// the reads; the bus fails every call from the gone-th on.
class FaultedGpib : public Gpib {
public:
    FaultedGpib(std::string reading, fuzz::LineFaults faults)
        : reading_(std::move(reading)), faults_(std::move(faults)) {}

    std::optional<std::string> bind() override { return std::nullopt; }
    int RegisterGpibGlobalsForThread(int*, int*, int*, long*) override { return 0; }
    int UnregisterGpibGlobalsForThread() override { return 0; }
    int ibdev(int, int, int, int, int, int) override { return gone() ? -1 : 16; }
    int ibclr(int) override { return status(); }
    int ibwrt(int, const void*, std::size_t) override { return status(); }
    int ibrd(int, void* buf, std::size_t count) override {
        if (gone()) return kGpibErr;
        ++reads_;
        FakeSerialPort::Pieces pieces{{reading_, 0.0}};
        const bool alteredBefore = altered_;
        for (const fuzz::LineFault& f : faults_.faults) {
            // Bytes are altered in one reading at most, as on the serial line.
            if (f.nth != 0 && f.nth != reads_) continue;
            if (alteredBefore && fuzz::altersBytes(f.damage)) continue;
            fuzz::damageReply(f, pieces);
            altered_ = altered_ || fuzz::altersBytes(f.damage);
        }
        // What arrives within the bus time-out, up to the buffer's length.
        std::string text;
        for (const auto& piece : pieces)
            if (piece.delay < 2.0) text += piece.text;
        if (text.empty()) return kGpibErr | kGpibTimo;
        std::memcpy(buf, text.data(), std::min<std::size_t>(text.size(), count));
        return kOk;
    }
    int ibonl(int, int) override { return status(); }

private:
    static constexpr int kOk = 0x0100;
    bool gone() { return faults_.gone.fromWrite != 0 && ++calls_ >= faults_.gone.fromWrite; }
    int status() { return gone() ? kGpibErr : kOk; }

    std::string reading_;
    fuzz::LineFaults faults_;
    int calls_ = 0;
    int reads_ = 0;
    bool altered_ = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const RecordFile file{fuzz::scratchRecordPath("dmm-diff"), RecordFile::kStandard};
    const fuzz::PointForm& point = kPoints[in.byte() % std::size(kPoints)];
    fuzz::writeTestPointRecord(in, file, point);
    // The meter's answer: a number near the nominal value, as it writes one.
    double nominal = 0;
    std::sscanf(point.nominal, "%lf", &nominal);
    char reading[40];
    std::snprintf(reading, sizeof reading, "%+.8E\n",
                  nominal * (1 + static_cast<std::int8_t>(in.byte()) * 1e-5));
    const std::uint8_t boxes = in.byte();
    fuzz::LineFaults faults = fuzz::decodeLineFaults(in, "");
    // Damages by their order of action, as on the serial line.
    std::stable_sort(faults.faults.begin(), faults.faults.end(),
                     [](const auto& a, const auto& b) { return a.damage < b.damage; });

    const std::vector<fuzz::FileBefore> files{fuzz::recordBefore(file.path)};
    for (const fuzz::LineFaults& line : {fuzz::LineFaults{}, faults}) {
        fuzz::putBack(files);
        FakeClock clock;
        fuzz::DecidingWindow<FakeWindow> window;
        window.salt = boxes;
        FaultedGpib gpib(reading, line);
        dmm::DmmRun run(window, gpib, clock);
        run.recordFile = file;
        fuzz::runToItsEnd([&] { dmm::runGpibMeter(run); });
        fuzz::requireLengthsKept(files);
    }
    return 0;
}
