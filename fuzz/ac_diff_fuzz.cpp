// One AC adjustment per input, run twice on the fake port and clock against
// the simulated calibrator: once on a clean line, once with the input's line
// faults. Both runs end through the program's own ending with the record's
// length kept, and the faulted run sends no factor the clean run does not.
//
// Input: build, regional, firmware, frequency (one byte each); the slot's
// gain and zero factor (4 bytes each); the test point (byte), the record's
// bytes (see writeTestPointRecord); the box answers (byte); then the faults.
#include "ac/ac_adjust.h"
#include "fuzz/faulted_line.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"

using namespace caltrim;

namespace {

constexpr const char* kFirmware[] = {"2.0", "7.50", "8.10", "9.0", "9.50", "9.6", "10.2", "11.2"};
// The calibration frequencies of the exact-frequency tables.
constexpr long kFrequencies[] = {40,    63,     107,    207,    407,    707,   1000,   2000,
                                 5000,  10000,  20000,  40000,  50000,  60000, 10,     30,
                                 56,    106,    206,    596,    3500,   7500,  15000,  30000,
                                 80000, 100000, 200000, 400000, 500000, 23,    700000, 1000000};
constexpr fuzz::PointForm kPoints[] = {
    {"ACV", "1.00000V", "1.00000V"},   {"ACV", "0.10000V", "1.00000V"},
    {"ACV", "10.0000V", "10.0000V"},   {"ACV", "100.000mV", "100.000mV"},
    {"ACV", "20.0000mV", "100.000mV"}, {"ACV", "1000.00V", "1000.00V"},
    {"ACI", "1.00000A", "1.00000A"},   {"ACI", "0.10000A", "1.00000A"}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const ac::AcBuild* builds[] = {&ac::kTrimAc3, &ac::kTrimAc, &ac::kTrimAcx};
    const char* functions[] = {"ac3", "ac", "acx"};
    const int b = in.byte() % 3;
    const ac::AcBuild& build = *builds[b];
    const Regional regional{in.flag() ? ',' : '.'};

    fuzz::ModelSetup setup;
    setup.settings.model = calsim::Model::K615;
    setup.settings.function = functions[b];
    setup.settings.firmware = kFirmware[in.byte() % std::size(kFirmware)];
    setup.settings.frequency = kFrequencies[in.byte() % std::size(kFrequencies)];
    const auto slot = ac::frequencySlot(static_cast<double>(setup.settings.frequency),
                                        calsim::firmwareNumber(setup.settings.firmware), build);
    setup.settings.slot = slot && *slot <= calsim::kAcSlots ? *slot : 7;
    setup.state.acGain[setup.settings.slot] = fuzz::fieldValue(in, calsim::kUnityGain);
    setup.state.acZero[setup.settings.slot] = fuzz::fieldValue(in, 0);

    const RecordFile file{fuzz::scratchRecordPath("ac-diff"), RecordFile::kStandard};
    fuzz::writeTestPointRecord(in, file, kPoints[in.byte() % std::size(kPoints)]);
    const std::uint8_t boxes = in.byte();
    const fuzz::LineFaults faults = fuzz::decodeLineFaults(in, "TYX%PZ");

    fuzz::runCleanAndFaulted(
        setup, faults, {fuzz::recordBefore(file.path)}, fuzz::k615FactorCommand,
        fuzz::adjustLife(regional, LinkRules{true, build.crLfEndsReply}, boxes, [&](RunState& run) {
            ac::AcRun acRun{run, build};
            AdjustRunConfig config = ac::acRunConfig(acRun);
            config.recordFile = file;
            AdjustRun(run, config);
        }));
    return 0;
}
