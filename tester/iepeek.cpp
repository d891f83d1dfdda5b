#include "tester/iepeek.h"

#include <cstdlib>

#include "core/adjust_run.h"
#include "core/errors.h"
#include "core/number_text.h"
#include "core/port_number.h"
#include "tester/e367_protocol.h"
#include "tester/tester_common.h"

namespace caltrim::tester {
namespace {

// From this firmware on the test voltage is read from the first kReadingField
// characters.
constexpr float kTestVoltFirmware = 4.1f;

void appendAndRedraw(PeekRun& run, const std::string& text) {
    run.window.append(text);
    run.window.redraw();
}

double leading12(const std::string& reply) {
    return leadingNumber(std::string_view(reply).substr(0, kReadingField));
}

} // namespace

std::string convertReadback(PeekRun& run, const std::string& kind, const std::string& reply) {
    if (!run.firmware) return "";
    const char separator = run.regional.decimalSeparator;
    const float fw = *run.firmware;
    if (kind == "VoltMeasure") {
        std::string last = run.link.exchangeCommand(kReadingQuery);
        if (!readbackShape(last)) return "";
        last.erase(0, kReadingLead.size());
        return formatNumber(checkedDivide(leadingNumber(last), 10), "###0.0", separator) + "V";
    }
    if (kind == "TestVolt") {
        const double raw = fw < kTestVoltFirmware ? leadingNumber(reply) : leading12(reply);
        return formatNumber(checkedDivide(raw, 10), "###0.0", separator);
    }
    if (kind == "Loop" || kind == "BondRes" || kind == "BondCurrent") {
        if (fw < kMillionthsFirmware)
            return formatNumber(checkedDivide(leadingNumber(reply), 1000), "##0.000", separator) +
                   "R";
        const double ohms = checkedDivide(leading12(reply), 1000000);
        return formatNumber(ohms, ohms < 100 ? "##0.0000" : "##0.000", separator) + "R";
    }
    if (kind == "TripCurrent")
        return formatNumber(checkedDivide(leadingNumber(reply), 100000), "##0.0#####", separator);
    return reply;
}

std::string readTesterValue(PeekRun& run, const std::string& kind) {
    if (!run.firmware) return "";
    appendAndRedraw(run, "Reading from E367...\r\r");
    std::string reply = run.link.exchangeCommand(kReadingQuery);
    if (reply.find("*0") != std::string::npos) reply = run.link.exchangeCommand(kReadingQuery);
    if (!readbackShape(reply)) return "";
    return convertReadback(run, kind, reply);
}

void runIepeek(PeekRun& run) {
    readHostRecord(run.record);
    run.handback = RecordFile{};
    noteTestPoint(run.history, run.record);
    passOver([&] { run.window.show(); });
    setPortFromRecord(run.link.port(), run.record.working.serialPort, {.requireCom = false});
    std::string reply;
    passOver([&] { reply = run.link.exchangeCommand(kVersionQuery); });
    passOver([&] { run.firmware = firmwareFromReply(reply); });
    noteFirmware(run.history, firmwareText(run.firmware, run.regional));
    run.window.replace("FirmWare : V " + firmwareText(run.firmware, run.regional) + "\r");
    run.window.redraw();

    std::string text;
    passOver([&] { text = readTesterValue(run, run.commandLine); });
    if (text.empty()) {
        appendAndRedraw(run, "*** NO READBACK ***");
    } else {
        appendAndRedraw(run, "Value = " + text + "\r\r");
        appendAndRedraw(run, "Passing value to Quillon...");
    }
    waitSeconds(run.clock, 1);

    run.record.resultText = text;
    run.record.restartFlag = 0;
    run.record.rerunCountOut = 0;
    writeRecordAndEnd(run.window, run.record, RecordFile{}, run.history);
}

} // namespace caltrim::tester
