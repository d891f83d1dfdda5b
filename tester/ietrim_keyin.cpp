// SPDX-License-Identifier: GPL-3.0-or-later
#include "tester/ietrim_keyin.h"

#include <cstdlib>

#include <optional>

#include "core/adjust_run.h"
#include "core/checked_exchange.h"
#include "core/entry_window.h"
#include "core/errors.h"
#include "core/number_text.h"
#include "tester/e367_protocol.h"
#include "tester/tester_common.h"

namespace caltrim::tester {
namespace {

// Carries one typed resistance from the host record to the calibrator and back into the record.
// startKeyin fills the record and firmware, and then the window's OK and Cancel call keyinOk or
// keyinCancel until one reaches finish. The steps share one KeyinRun, whose unsettled flag links
// consecutive exchanges. startKeyin must run first, because an entry is judged by the nominal and
// firmware it reads.
AskedReply exchangeKeyinCommand(KeyinRun& run, const std::string& command) {
    return askChecked(run.port, run.clock, run.window, command, testerKeyinCheckedRules(),
                      run.unsettled);
}

[[noreturn]] void finish(KeyinRun& run) {
    run.record.restartFlag = -1;
    run.record.rerunCountOut = 0;
    writeRecordAndEnd(run.window, run.record, kKeyinRecord, run.history);
}

} // namespace

void startKeyin(KeyinRun& run) {
    readHostRecord(run.record, kKeyinRecord);
    // Set after the read, so a read that throws leaves handback empty.
    run.handback = kKeyinRecord;
    noteTestPoint(run.history, run.record);
    // Asked twice: the second reply is read, and the first must agree with it.
    const AskedReply first = exchangeKeyinCommand(run, kVersionQuery);
    const AskedReply second = exchangeKeyinCommand(run, kVersionQuery);
    passOver([&] { run.firmware = readTesterFirmware(first, second, run.history, run.window); });
    noteFirmware(run.history, firmwareText(run.firmware, run.regional));
    run.window.replace("FirmWare : V " + firmwareText(run.firmware, run.regional) + "\r");
    run.window.redraw();
}

void keyinOk(KeyinRun& run, const std::string& entry) {
    std::optional<ResistanceEntry> accepted;
    try {
        const ValueText nominal = parseValueText(run.record.working.nominal);
        // The nominal's unit makes the entry a value text; dividing its multiplier out again gives
        // the plain number in that unit, which the 40 % check needs.
        const ValueText typed = parseValueText(entry + nominal.unit);
        const double c = checkedDivide(typed.value, typed.multiplier);
        accepted = acceptResistance(run.window, run.history, c,
                                    resistanceFormat(checkedFinite(nominal.value)), nominal.unit,
                                    run.record.working.nominal, run.firmware, run.regional);
    } catch (const RuntimeError& error) {
        calculationErrorBox(run.window, error);
        return;
    }
    if (!accepted) return;
    // Sent before the record changes and outside the try: if the exchange throws, resultText and
    // reading keep their old values and finish is not reached.
    exchangeKeyinCommand(run, kFactorPrefix + accepted->factor);
    run.record.resultText = accepted->valueText;
    run.record.reading = accepted->valueText;
    finish(run);
}

void keyinCancel(KeyinRun& run) {
    if (!confirmAbortValue(run.window)) return;
    run.record.resultText = "";
    finish(run);
}

void runKeyin(KeyinRun& run, EntryWindow& form) {
    startKeyin(run);
    serveEntryWindow(
        form, run.window,
        {.ok = [&] { keyinOk(run, form.entryText()); }, .cancel = [&] { keyinCancel(run); }});
}

} // namespace caltrim::tester
