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

void refuseReading(PeekRun& run, const std::string& reply, ReplyEnd end) {
    noteRefusedReply(run.history, run.window, kReadingQuery, reply,
                     refusalReason(reply, false, end, "no plain number in front"));
}

constexpr std::size_t kWhole = std::string_view::npos;

// Where the conversion of `kind` reads its number in a "T" reply: after its
// first `skip` characters, in the next `within`. None for a kind passed on
// unconverted.
struct ReadingWindow {
    std::size_t skip = 0;
    std::size_t within = kWhole;
};
std::optional<ReadingWindow> readingWindow(const std::string& kind, float fw) {
    if (kind == "VoltMeasure") return ReadingWindow{kVoltageLead, kWhole};
    if (kind == "TestVolt")
        return ReadingWindow{0, fw < kTestVoltFirmware ? kWhole : kReadingField};
    if (kind == "Loop" || kind == "BondRes" || kind == "BondCurrent")
        return ReadingWindow{0, fw < kMillionthsFirmware ? kWhole : kReadingField};
    if (kind == "TripCurrent") return ReadingWindow{0, kWhole};
    return std::nullopt;
}

// The display text of the number `raw` that `kind` read.
std::string displayText(const std::string& kind, float fw, double raw, char separator) {
    if (kind == "VoltMeasure")
        return formatNumber(checkedDivide(raw, 10), "###0.0", separator) + "V";
    if (kind == "TestVolt") return formatNumber(checkedDivide(raw, 10), "###0.0", separator);
    if (kind == "TripCurrent")
        return formatNumber(checkedDivide(raw, 100000), "##0.0#####", separator);
    if (fw < kMillionthsFirmware)
        return formatNumber(checkedDivide(raw, 1000), "##0.000", separator) + "R";
    const double ohms = checkedDivide(raw, 1000000);
    return formatNumber(ohms, ohms < 100 ? "##0.0000" : "##0.000", separator) + "R";
}

// Whether the first "T" reads as the one used: the same number for the
// kind's conversion, or for a kind passed on unconverted the same text. Only
// asked when the used reply reads.
bool readsAlike(PeekRun& run, const std::string& kind, const std::string& first,
                const std::string& used) {
    const auto window = readingWindow(kind, *run.firmware);
    if (!window) return first == used;
    const ReplyEnd end = replyEndOf(run.link);
    const auto before = readingNumber(first, end, window->skip, window->within);
    const auto now = readingNumber(used, end, window->skip, window->within);
    return !now || (before && *before == *now);
}

} // namespace

std::string convertReadback(PeekRun& run, const std::string& kind, const std::string& reply) {
    if (!run.firmware) return "";
    const float fw = *run.firmware;
    const auto window = readingWindow(kind, fw);
    if (!window) return reply;
    const ReplyEnd end = replyEndOf(run.link);
    std::string text = reply;
    if (kind == "VoltMeasure") {
        // The voltage is one more reading: asked twice, the later one is used
        // when the earlier, complete, reads the same (a digit lost in one
        // reply leaves no other trace).
        const AskedReply earlier = ask(run.link, kReadingQuery);
        const AskedReply later = ask(run.link, kReadingQuery);
        std::string why;
        const auto confirmed = confirmedReply(run.link, earlier, later, "", why);
        if (!confirmed) {
            noteRefusedReply(run.history, run.window, kReadingQuery, later.reply, why);
            return "";
        }
        text = confirmed->reply;
        if (confirmed->check &&
            readingNumber(*confirmed->check, end, window->skip, window->within) !=
                readingNumber(text, end, window->skip, window->within)) {
            noteRefusedReply(run.history, run.window, kReadingQuery, later.reply,
                             kDisagreesWithFirst);
            return "";
        }
    }
    const auto raw = readingNumber(text, end, window->skip, window->within);
    if (!raw) {
        refuseReading(run, text, end);
        return "";
    }
    return displayText(kind, fw, *raw, run.regional.decimalSeparator);
}

std::string readTesterValue(PeekRun& run, const std::string& kind) {
    if (!run.firmware) return "";
    appendAndRedraw(run, "Reading from E367...\r\r");
    AskedReply first = ask(run.link, kReadingQuery);
    AskedReply used;
    const bool askedTwice = first.reply.find("*0") != std::string::npos;
    if (askedTwice)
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
    // A digit lost or changed in either reply must not reach the host: the
    // first reads as the one used, or nothing is handed on.
    if (askedTwice && !readsAlike(run, kind, first.reply, confirmed->reply)) {
        noteRefusedReply(run.history, run.window, kReadingQuery, used.reply, kDisagreesWithFirst);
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
    // Asked twice: the second reply is read, and the first must agree with it.
    AskedReply first, second;
    passOver([&] { first = ask(run.link, kVersionQuery); });
    passOver([&] { second = ask(run.link, kVersionQuery); });
    passOver([&] { run.firmware = readTesterFirmware(first, second, run.history, run.window); });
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
