// SPDX-License-Identifier: GPL-3.0-or-later
#include "manual/readback.h"

#include <array>
#include <cstdlib>

#include "core/asked_twice.h"
#include "core/errors.h"
#include "core/k615_protocol.h"
#include "core/number_text.h"
#include "core/port_number.h"
#include "core/reply_shape.h"
#include "core/text_util.h"
#include "core/value_text.h"

namespace caltrim::manual {
namespace {

// res3 and res4 read their field without its first character.
constexpr int kWholeField = static_cast<int>(kDumpFieldWidth);

const std::array<ReadbackFunction, 6> kFunctions = {{
    {"res2", kDumpColumn1, kWholeField, &kPeekResistance, "2-wire", kPositiveLetter},
    {"res3", kDumpColumn3 + 1, kWholeField - 1, &kPeekResistance, "2-wire", kZeroLetter},
    {"res4", kDumpColumn2 + 1, kWholeField - 1, &kPeekFourWire, "4-wire", kNegativeLetter},
    {"cap", kDumpColumn1, kWholeField, &kPeekCapacitance, "capacitance", kPositiveLetter},
    {"ind", kDumpColumn1, kWholeField, &kPeekInductance, "inductance", kPositiveLetter},
    {"prt", kDumpColumn1, kWholeField, &kPeekTemperature, "PRT", kPositiveLetter},
}};

} // namespace

ReadbackFunction readbackFunction(const std::string& keyword) {
    const std::string key = asciiLower(keyword);
    for (const ReadbackFunction& f : kFunctions) {
        if (key == f.keyword) return f;
    }
    return {"", kDumpColumn1, kWholeField, nullptr, "", kPositiveLetter};
}

std::string readBackValue(ReadbackRun& peek, const std::string& function) {
    RunState& run = peek.run;
    appendLog(run, "Reading from K615 Series...\r\r");

    // The reply used, and the first one that confirms or refutes it
    // (confirmedReply); a third reply comes after a second that had no end.
    const AskedReply first = ask(run.link, kFactorDumpQuery);
    AskedReply used = ask(run.link, kFactorDumpQuery);
    if (used.reply.find("*0") == std::string::npos) used = ask(run.link, kFactorDumpQuery);
    const ReadbackFunction f = readbackFunction(function);
    std::string why;
    std::optional<double> factor;
    if (auto confirmed = confirmedReply(run.link, first, used, "", why)) {
        // The factor text converted as the system's regional rules convert
        // it; a text that is none is no readback.
        const FactorDump dump{std::move(confirmed->reply), std::move(confirmed->check),
                              replyEndOf(run.link)};
        factor = dumpFieldNumber(dump, {f.column, static_cast<std::size_t>(f.width)}, why,
                                 [&run](std::string_view text) -> std::optional<double> {
                                     std::optional<double> x;
                                     passOver([&] { x = regionalNumber(text, run.regional); });
                                     return x;
                                 });
    }
    if (!factor) {
        noteRefusedReply(run, kFactorDumpQuery, used.reply, why);
        return peek.startResultText;
    }
    const double x = *factor;

    const ValueText nominal =
        parseValueText(run.record.working.nominal, pointTextRules(run.regional));
    noteFactorsUsed(run, 0, {{function, x}});

    // No table, or a nominal beyond its end: nothing to read back.
    const RangeRow* row = f.table != nullptr ? rangeRow(*f.table, nominal.value) : nullptr;
    if (row == nullptr) return peek.startResultText;

    std::string result =
        normaliseNumberText(numberText(checkedDivide(x, row->scale), run.regional.decimalSeparator),
                            row->pattern, run.regional, true) +
        nominal.unit;
    // A negative temperature formatted with "-##0.000" carries two signs.
    if (result.starts_with("--")) result.erase(0, 1);
    return result;
}

void runReadback(ReadbackRun& peek, const std::string& commandLine) {
    RunState& run = peek.run;
    readHostRecord(run.record, peek.readFile);
    run.handback = peek.writeFile;
    noteTestPoint(run);
    peek.startResultText = run.record.working.resultText;
    passOver([&] {
        run.window.show();
        run.window.redraw();
    });
    setPortFromRecord(run.link.port(), run.record.working.serialPort, {.requireCom = false});

    std::string result = peek.startResultText;
    passOver([&] { result = readBackValue(peek, commandLine); });

    passOver([&] {
        if (!result.empty()) {
            appendLog(run, "Value = " + result + "\r\r");
            appendLog(run, "Passing value to Quillon...");
        } else {
            appendLog(run, "*** NO READBACK ***");
        }
    });
    waitSeconds(run.clock, 1.0);

    run.record.resultText = result;
    run.record.restartFlag = 0;
    run.record.rerunCountOut = 0;
    writeRecordAndEnd(run.window, run.record, peek.writeFile, run.history);
}

} // namespace caltrim::manual
