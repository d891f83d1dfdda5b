#include "core/identity.h"

#include "core/adjust_run.h"
#include "core/reply_shape.h"
#include "core/value_text.h"

namespace caltrim {

namespace {

constexpr int kFieldWidth = 9;
constexpr int kLineWidth = 22;
constexpr int kSecondFieldOffset = 11;

} // namespace

double dumpField(const std::string& reply, int column) {
    const auto start = static_cast<std::size_t>(column - 1);
    if (column < 1 || start >= reply.size()) return 0;
    return leadingNumber(std::string_view(reply).substr(start, kFieldWidth));
}

int zeroSlot(double firmware, const FactorDumpLayout& layout) {
    return firmware >= layout.zeroSlotFirmware ? 5 : 4;
}

int firstSlotColumn(double firmware, const FactorDumpLayout& layout) {
    return firmware >= layout.firstLineFirmware ? 36 : 58;
}

void readCalFactorTable(CalFactorTable& table, const std::string& reply, double firmware,
                        const FactorDumpLayout& layout) {
    const int z = zeroSlot(firmware, layout);
    table.fullScale(z) = dumpField(reply, 1);
    table.zero(z) = dumpField(reply, 23);
    const int firstSecond = 21;
    const int lastSecond = 20 + layout.secondFieldSlots;
    int c = firstSlotColumn(firmware, layout);
    for (int k = 1; k <= CalFactorTable::kSlots; ++k) {
        if (k != z) {
            if (k < firstSecond || k > lastSecond) table.fullScale(k) = dumpField(reply, c);
            table.zero(k) = 0;
        }
        // The second field of the first lines holds the factors of slots 21..;
        // it is read on the zero slot's line as well.
        if (k <= layout.secondFieldSlots) {
            table.fullScale(20 + k) = dumpField(reply, c + kSecondFieldOffset);
            table.zero(20 + k) = 0;
        }
        c += kLineWidth;
    }
}

double firmwareNumber(const RunState& run) {
    return leadingNumber(run.calibratorFirmware);
}

void readFirmwareVersion(RunState& run) {
    run.link.exchangeCommand("T");
    const std::string reply = run.link.exchangeCommand("T");
    if (!identityShape(reply)) {
        // A complete short identity leaves the firmware at 0, as documented;
        // an empty or damaged one leaves it unknown.
        run.firmwareUnknown = !shortIdentityShape(reply);
        run.window.messageBox("Could not determine calibrator version!",
                              "Reading Calibrator Version", BoxIcon::Exclamation);
        return;
    }
    run.firmwareUnknown = false;
    run.calibratorFirmware = reply.substr(0, 4);
    if (run.history != nullptr) run.history->setFirmware(run.calibratorFirmware);
    replaceLog(run, "Firmware = " + run.calibratorFirmware + "\r");
}

} // namespace caltrim
