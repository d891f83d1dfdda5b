#include "core/identity.h"

#include "core/adjust_run.h"
#include "core/k615_protocol.h"
#include "core/reply_shape.h"
#include "core/value_text.h"

namespace caltrim {

double dumpField(const std::string& reply, int column) {
    const auto start = static_cast<std::size_t>(column - 1);
    if (column < 1 || start >= reply.size()) return 0;
    return leadingNumber(std::string_view(reply).substr(start, kDumpFieldWidth));
}

int zeroSlot(double firmware, const FactorDumpLayout& layout) {
    return firmware >= layout.zeroSlotFirmware ? kAcZeroSlot : kAcZeroSlotOld;
}

int firstSlotColumn(double firmware, const FactorDumpLayout& layout) {
    return firmware >= layout.firstLineFirmware ? kAcFirstSlotColumn : kAcFirstSlotColumnExtraLine;
}

void readCalFactorTable(CalFactorTable& table, const std::string& reply, double firmware,
                        const FactorDumpLayout& layout) {
    const int z = zeroSlot(firmware, layout);
    table.fullScale(z) = dumpField(reply, kDumpColumn1);
    table.zero(z) = dumpField(reply, kDumpColumn3);
    const int firstSecond = kAcSecondFieldSlotBase + 1;
    const int lastSecond = kAcSecondFieldSlotBase + layout.secondFieldSlots;
    int c = firstSlotColumn(firmware, layout);
    for (int k = 1; k <= CalFactorTable::kSlots; ++k) {
        if (k != z) {
            if (k < firstSecond || k > lastSecond) table.fullScale(k) = dumpField(reply, c);
            table.zero(k) = 0;
        }
        // The second field of the first lines holds the factors of slots 21..;
        // it is read on the zero slot's line as well.
        if (k <= layout.secondFieldSlots) {
            table.fullScale(kAcSecondFieldSlotBase + k) = dumpField(reply, c + kDumpFieldPitch);
            table.zero(kAcSecondFieldSlotBase + k) = 0;
        }
        c += kAcLineColumns;
    }
}

double firmwareNumber(const RunState& run) {
    return leadingNumber(run.calibratorFirmware);
}

void readFirmwareVersion(RunState& run) {
    run.link.exchangeCommand(kIdentityQuery);
    const std::string reply = run.link.exchangeCommand(kIdentityQuery);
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
