// SPDX-License-Identifier: GPL-3.0-or-later
#include "tester/iepeek.h"

#include <cstdlib>
#include <utility>

#include "core/adjust_run.h"
#include "core/asked_twice.h"
#include "core/errors.h"
#include "core/number_text.h"
#include "core/port_number.h"
#include "core/refused_reply.h"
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

void refuseReading(PeekRun& run, const std::string& reply, bool joined, ReplyEnd end) {
    noteRefusedReply(run.history, run.window, kReadingQuery, reply,
                     refusalReason(reply, joined, end, "no plain number in front"));
}

} // namespace

std::string convertReadback(PeekRun& run, const std::string& kind, const std::string& reply) {
    if (!run.firmware) return "";
    const char separator = run.regional.decimalSeparator;
    const float fw = *run.firmware;
    const ReplyEnd end = replyEndOf(run.link);
    // The number a conversion reads, as it stands in the reply: from the whole
    // reply, from its first 12 characters, or after its first two.
    const auto reading = [&](const std::string& text, std::size_t skip,
                             std::size_t within) -> std::optional<double> {
        const auto n = readingNumber(text, end, skip, within);
        if (!n) refuseReading(run, text, false, end);
        return n;
    };
    constexpr std::size_t kWhole = std::string_view::npos;
    std::optional<double> raw;
    if (kind == "VoltMeasure") {
        // The reply before it, already read, confirms one not read whole.
        const AskedReply before{reply, true};
        const AskedReply last = ask(run.link, kReadingQuery);
        if (!last.whole && !confirmsJoined(before, last, end)) {
            refuseReading(run, last.reply, true, end);
            return "";
        }
        if (!(raw = reading(last.whole ? last.reply : reply, kVoltageLead, kWhole))) return "";
        return formatNumber(checkedDivide(*raw, 10), "###0.0", separator) + "V";
    }
    if (kind == "TestVolt") {
        if (!(raw = reading(reply, 0, fw < kTestVoltFirmware ? kWhole : kReadingField))) return "";
        return formatNumber(checkedDivide(*raw, 10), "###0.0", separator);
    }
    if (kind == "Loop" || kind == "BondRes" || kind == "BondCurrent") {
        if (fw < kMillionthsFirmware) {
            if (!(raw = reading(reply, 0, kWhole))) return "";
            return formatNumber(checkedDivide(*raw, 1000), "##0.000", separator) + "R";
        }
        if (!(raw = reading(reply, 0, kReadingField))) return "";
        const double ohms = checkedDivide(*raw, 1000000);
        return formatNumber(ohms, ohms < 100 ? "##0.0000" : "##0.000", separator) + "R";
    }
    if (kind == "TripCurrent") {
        if (!(raw = reading(reply, 0, kWhole))) return "";
        return formatNumber(checkedDivide(*raw, 100000), "##0.0#####", separator);
    }
    return reply;
}

std::string readTesterValue(PeekRun& run, const std::string& kind) {
    if (!run.firmware) return "";
    appendAndRedraw(run, "Reading from E367...\r\r");
    AskedReply first = ask(run.link, kReadingQuery);
    AskedReply used;
    if (first.reply.find("*0") != std::string::npos)
        used = ask(run.link, kReadingQuery);
    else
        std::swap(first, used); // asked once: nothing before it
    // Whatever the kind takes from it, the reply must be one whole reply, or
    // one the first confirms; the conversion checks the number it reads.
    std::string why;
    const auto confirmed = confirmedReply(run.link, first, used, "", why);
    if (!confirmed) {
        noteRefusedReply(run.history, run.window, kReadingQuery, used.reply, why);
        return "";
    }
    return convertReadback(run, kind, confirmed->reply);
}

void runIepeek(PeekRun& run) {
    readHostRecord(run.record);
    run.handback = RecordFile{};
    noteTestPoint(run.history, run.record);
    passOver([&] { run.window.show(); });
    setPortFromRecord(run.link.port(), run.record.working.serialPort, {.requireCom = false});
    std::string reply;
    passOver([&] { reply = run.link.exchangeCommand(kVersionQuery); });
    passOver([&] {
        run.firmware =
            readTesterFirmware(reply, run.link.lastReplyJoined(), run.history, run.window);
    });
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
