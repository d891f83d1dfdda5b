// SPDX-License-Identifier: GPL-3.0-or-later
// One whole gpibmeter run per input against a GPIB driver whose replies,
// statuses and failures come from the input, with arbitrary record values:
// the run always reaches its end and only the query is written.
#include <cstring>

#include "dmm/gpib_meter.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"

using namespace caltrim;

namespace {

class FuzzedGpib : public Gpib {
public:
    explicit FuzzedGpib(fuzz::Input& in) : in_(in) {}

    std::vector<std::string> written;
    std::string lastReply;

    std::optional<std::string> bind() override {
        if (in_.byte() % 16 == 0) return std::string("Unable to load the GPIB driver.");
        return std::nullopt;
    }
    int RegisterGpibGlobalsForThread(int*, int*, int*, long*) override { return in_.byte() % 4; }
    int UnregisterGpibGlobalsForThread() override { return 0; }
    int ibdev(int, int, int, int, int, int) override { return in_.byte() % 16 == 0 ? -1 : 16; }
    int ibclr(int) override { return status(); }
    int ibwrt(int, const void* buf, std::size_t count) override {
        written.emplace_back(static_cast<const char*>(buf), count);
        return status();
    }
    int ibrd(int, void* buf, std::size_t count) override {
        const int result = status();
        lastReply = in_.text();
        std::memcpy(buf, lastReply.data(), std::min<std::size_t>(lastReply.size(), count));
        return result;
    }
    int ibonl(int, int) override { return status(); }

private:
    // Mostly success; now and then a failure or a time-out.
    int status() {
        switch (in_.byte() % 8) {
        case 0:
            return kGpibErr;
        case 1:
            return kGpibErr | kGpibTimo;
        default:
            return 0x0100;
        }
    }
    fuzz::Input& in_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const RecordFile file{fuzz::scratchRecordPath("dmm"), RecordFile::kStandard};
    fuzz::writeFuzzedRecord(in, file);

    FakeClock clock;
    FakeWindow window;
    FuzzedGpib gpib(in);
    dmm::DmmRun run(window, gpib, clock);
    run.recordFile = file;
    fuzz::runToItsEnd([&] { dmm::runGpibMeter(run); });
    for (const std::string& w : gpib.written)
        fuzz::require(w == "READ?\n");
    return 0;
}
