// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/identity.h"

#include "core/asked_twice.h"
#include "core/calibrator_link.h"
#include "core/k615_protocol.h"
#include "core/refused_reply.h"
#include "core/reply_shape.h"
#include "core/run_journal.h"
#include "core/ui.h"
#include "core/value_text.h"

namespace caltrim {

// Reads the calibrator's firmware version and turns the text of an AC factor dump into a table of
// factors. The firmware number decides, by way of a layout, which slot and which columns count,
// and acDumpReads puts that decision into one list of fields. Checking a dump and filling the
// table both walk this list, so they agree on the fields. The version has to be read first,
// because until then firmwareNumber works on whatever text the run already holds.
double dumpField(const std::string& reply, int column) {
    const auto start = static_cast<std::size_t>(column - 1);
    // The range check comes before any use of start, since column 0 would wrap to a huge offset. A
    // field cut short by the end of the reply is read from what is left of it.
    if (column < 1 || start >= reply.size()) return 0;
    return leadingNumber(std::string_view(reply).substr(start, kDumpFieldWidth));
}

int zeroSlot(double firmware, const FactorDumpLayout& layout) {
    return firmware >= layout.zeroSlotFirmware ? kAcZeroSlot : kAcZeroSlotOld;
}

int firstSlotColumn(double firmware, const FactorDumpLayout& layout) {
    return firmware >= layout.firstLineFirmware ? kAcFirstSlotColumn : kAcFirstSlotColumnExtraLine;
}

std::vector<AcDumpRead> acDumpReads(double firmware, const FactorDumpLayout& layout) {
    std::vector<AcDumpRead> reads;
    const int z = zeroSlot(firmware, layout);
    reads.push_back({z, 0, kDumpColumn1});
    reads.push_back({z, 1, kDumpColumn3});
    // With three second-field slots and slot lines from column 36, slots 21 to 23 are read at
    // columns 47, 69 and 91, and the loop skips their own lines.
    const int firstSecond = kAcSecondFieldSlotBase + 1;
    const int lastSecond = kAcSecondFieldSlotBase + layout.secondFieldSlots;
    int c = firstSlotColumn(firmware, layout);
    for (int k = 1; k <= CalFactorTable::kSlots; ++k) {
        if (k != z && (k < firstSecond || k > lastSecond)) reads.push_back({k, 0, c});
        // The second field of the first lines holds the factors of slots 21..;
        // it is read on the zero slot's line as well.
        if (k <= layout.secondFieldSlots)
            reads.push_back({kAcSecondFieldSlotBase + k, 0, c + kDumpFieldPitch});
        // Skipped lines still take up their 22 columns, so slot 6 is found at 36 + 5 * 22 = 146.
        c += kAcLineColumns;
    }
    return reads;
}

void readCalFactorTable(CalFactorTable& table, const std::string& reply, double firmware,
                        const FactorDumpLayout& layout) {
    // Only the zero slot's zero factor comes from the dump; every other is 0.
    for (int k = 1; k <= CalFactorTable::kSlots; ++k)
        table.zero(k) = 0;
    // Runs after the clearing loop, which would otherwise wipe the zero factor just read. A slot
    // above 40 makes at() throw.
    for (const AcDumpRead& read : acDumpReads(firmware, layout))
        table.entries.at(read.slot).at(read.row) = dumpField(reply, read.column);
}

std::optional<int> acDumpColumn(int slot, int row, double firmware,
                                const FactorDumpLayout& layout) {
    for (const AcDumpRead& read : acDumpReads(firmware, layout))
        if (read.slot == slot && read.row == row) return read.column;
    return std::nullopt;
}

double firmwareNumber(const std::string& calibratorFirmware) {
    return leadingNumber(calibratorFirmware);
}

void readFirmwareVersion(CalibratorLink& link, MainWindow& window, RunJournal* journal,
                         std::string& calibratorFirmware, bool& firmwareUnknown) {
    const AskedReply first = ask(link, kIdentityQuery);
    const AskedReply second = ask(link, kIdentityQuery);
    const std::string& reply = second.reply;
    // Free text shows no join ("3" + "3.10 ..." reads 33.1): the link and the
    // first reply tell (readAskedTwice); a confirmed joined reply reads as the
    // earlier one.
    const ReplyEnd end = replyEndOf(link);
    std::string why;
    const auto version = readAskedTwice(
        link, first, second,
        [](std::string_view r, ReplyEnd e) -> std::optional<std::string_view> {
            if (!identityShape(r, e)) return std::nullopt;
            return r.substr(0, 4);
        },
        "no firmware version in front", why);
    if (!version) {
        // A complete short identity leaves the firmware at 0, as documented;
        // an empty or damaged one leaves it unknown.
        // ... when the earlier reply, whole, is the same: a byte lost on the
        // line makes a whole identity short.
        firmwareUnknown = !(second.whole && first.reply == reply && shortIdentityShape(reply, end));
        if (firmwareUnknown) noteRefusedReply(journal, window, kIdentityQuery, reply, why);
        window.messageBox("Could not determine calibrator version!", "Reading Calibrator Version",
                          BoxIcon::Exclamation);
        return;
    }
    firmwareUnknown = false;
    calibratorFirmware = std::string(*version);
    noteFirmware(journal, calibratorFirmware);
    window.replace("Firmware = " + calibratorFirmware + "\r");
    window.redraw();
}

} // namespace caltrim
