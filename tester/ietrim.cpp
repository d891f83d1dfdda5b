// SPDX-License-Identifier: GPL-3.0-or-later
#include "tester/ietrim.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/adjust_run.h"
#include "core/entry_window.h"
#include "core/errors.h"
#include "core/number_text.h"
#include "core/port_number.h"
#include "core/text_util.h"
#include "core/value_text.h"
#include "tester/e367_protocol.h"
#include "tester/factor_file.h"
#include "tester/tester_common.h"

namespace caltrim::tester {
namespace {

// Ten bounds make eleven bands, so the two resistance rows cover slots 41 to 51 and 101 to 111.
// Adding a bound moves the slots of the higher bands.
const std::vector<double> kResistanceBounds = {0.02, 0.07, 0.16, 0.27, 0.43, 0.7, 3, 7, 55, 550};

// toupper is undefined for a negative char, hence the detour through unsigned char.
std::string upperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

void finish(IetrimRun& run) {
    writeRecordAndEnd(run.window, run.record, kIetrimRecord, run.history);
}

} // namespace

// Built on the first call and then kept, so pointers into it from findTesterFunction stay valid. A
// null commandPrefix marks the rows whose entry is a resistance, which okClick passes to
// sendResistanceEntry. The codes must be written in upper case here, because only the searched
// text is converted.
const std::vector<TesterFunction>& testerFunctions() {
    static const std::vector<TesterFunction> table = {
        {"CONT_I_Z",
         "E367 Continuity Current Adjust",
         Description::Fixed,
         "Zero [136]",
         SlotBy::Fixed,
         {},
         136,
         false,
         kContinuityZeroPrefix,
         true},
        {"CONT_I_F",
         "E367 Continuity Current Adjust",
         Description::Fixed,
         "Full Scale [135]",
         SlotBy::Fixed,
         {},
         135,
         false,
         kContinuityFullScalePrefix,
         true},
        {"ACV",
         "E367 ACV Output Adjust",
         Description::RangeValue,
         "",
         SlotBy::RangeValue,
         {150, 210, 280, 350, 450},
         21,
         true,
         kFactorPrefix,
         false},
        {"INS_R_V",
         "E367 Insulation Test Volts Adjust",
         Description::NominalRange,
         "",
         SlotBy::Nominal,
         {75, 150, 400, 800},
         1,
         false,
         kFactorPrefix,
         false},
        {"RCD_I",
         "E367 RCD Current Adjust",
         Description::NominalRange,
         "",
         SlotBy::Nominal,
         {15, 50, 150, 500, 1500},
         81,
         false,
         kFactorPrefix,
         false},
        {"EBC",
         "E367 Earth Bond Current Adjust",
         Description::NominalRange,
         "",
         SlotBy::Nominal,
         {5, 15},
         61,
         false,
         kFactorPrefix,
         false},
        {"AUTOLOOP",
         "E367 Auto Loop Load Adjust",
         Description::Fixed,
         "Load [121]",
         SlotBy::Fixed,
         {},
         121,
         false,
         kFactorPrefix,
         false},
        {"EBR", "E367 Earth Bond Resistance Adjust", Description::Nominal, "", SlotBy::RangeValue,
         kResistanceBounds, 41, false, nullptr, false},
        {"LOOP_R", "E367 Loop Resistance Adjust", Description::Nominal, "", SlotBy::RangeValue,
         kResistanceBounds, 101, false, nullptr, false},
    };
    return table;
}

const TesterFunction* findTesterFunction(std::string_view code) {
    const std::string upper = upperCase(code);
    for (const TesterFunction& f : testerFunctions()) {
        if (upper == f.code) return &f;
    }
    return nullptr;
}

void splitCommandLine(IetrimRun& run) {
    const auto blank = run.commandLine.find(' ');
    // Without a blank, find gives npos and substr takes the whole line as the code. "acv 230"
    // gives "ACV" and "230"; the range value keeps its case and any further blanks.
    run.functionCode = upperCase(run.commandLine.substr(0, blank));
    run.rangeValue = blank == std::string::npos ? "" : run.commandLine.substr(blank + 1);
}

std::optional<int> testerSlot(const TesterFunction& function, const IetrimRun& run) {
    if (function.slotBy == SlotBy::Fixed) return function.firstSlot;
    const double value = leadingNumber(
        function.slotBy == SlotBy::RangeValue ? run.rangeValue : run.record.working.nominal);
    // Counts the bounds at or below the value, and a value below them all is in band 0. For ACV
    // with a range value of 230, 150 and 210 count, so the band is 2 and the slot 21 + 2 = 23.
    const auto band =
        static_cast<std::size_t>(std::count_if(function.bounds.begin(), function.bounds.end(),
                                               [value](double bound) { return value >= bound; }));
    // This concerns ACV from 450 upwards: okClick still sends such a factor but has no slot to
    // keep it in.
    if (function.noSlotInLastBand && band == function.bounds.size()) return std::nullopt;
    return function.firstSlot + static_cast<int>(band);
}

TesterWindowText testerWindowText(const IetrimRun& run) {
    TesterWindowText text;
    const TesterFunction* function = findTesterFunction(run.functionCode);
    if (function == nullptr) return text;
    const std::optional<int> slot = testerSlot(*function, run);
    const std::string suffix = slot ? " [" + std::to_string(*slot) + "]" : "";
    const std::string& nominal = run.record.working.nominal;
    text.mainDescription = function->mainDescription;
    switch (function->description) {
    case Description::Fixed:
        text.calDescription = function->fixedDescription;
        break;
    case Description::RangeValue:
        text.calDescription = run.rangeValue + " Range" + suffix;
        break;
    case Description::NominalRange:
        text.calDescription = nominal + " Range" + suffix;
        break;
    case Description::Nominal:
        text.calDescription = nominal + suffix;
        break;
    }
    if (function->commandPrefix == nullptr) {
        // Read back with the leading-number reading, so written with '.'.
        passOver([&] { text.entry = numberText(leadingNumber(nominal)); });
    } else if (slot) {
        text.entry = run.TesterFactorList[static_cast<std::size_t>(*slot)];
    }
    return text;
}

void startIetrim(IetrimRun& run) {
    readHostRecord(run.record, kIetrimRecord);
    run.handback = kIetrimRecord;
    noteTestPoint(run.history, run.record);
    const std::string& port = run.record.working.serialPort;
    if (!port.empty()) {
        setPortFromRecord(run.port, port, {.requireCom = true});
        passOver([&] { run.port.close(); });
    }
    // Asked twice: the second reply is read, and the first must agree with it.
    const AskedReply first = exchangeTesterCommand(run, kVersionQuery);
    const AskedReply second = exchangeTesterCommand(run, kVersionQuery);
    passOver([&] { run.firmware = readTesterFirmware(first, second, run.history, run.window); });
    noteFirmware(run.history, firmwareText(run.firmware, run.regional));
}

// Compared with the untouched command line, before splitCommandLine runs and with case counting:
// "download" would be handled as an unknown function code.
bool isDownloadRun(const IetrimRun& run) {
    return run.commandLine == "Download";
}

// The order matters: testerWindowText needs the function code and range value from the split and
// the stored factor from the loaded list.
TesterWindowText loadIetrimWindow(IetrimRun& run) {
    splitCommandLine(run);
    loadFactorFile(run);
    return testerWindowText(run);
}

std::string sendResistanceEntry(IetrimRun& run, const std::string& entry) {
    std::optional<ResistanceEntry> accepted;
    // The try covers parsing, division and acceptance, so a RuntimeError from any of them leads to
    // the same box, and nothing has been sent yet.
    try {
        const ValueText typed = parseValueText(entry);
        const double v = checkedDivide(typed.value, typed.multiplier);
        accepted = acceptResistance(run.window, run.history, v, resistanceFormat(v), typed.unit,
                                    run.record.working.nominal, run.firmware, run.regional);
    } catch (const RuntimeError& error) {
        calculationErrorBox(run.window, error);
        return "";
    }
    // A refused value returns before currentValueText changes and before anything is sent; okClick
    // takes the empty text as the sign to leave the window open.
    if (!accepted) return "";
    run.currentValueText = accepted->valueText;
    exchangeTesterCommand(run, kFactorPrefix + accepted->factor);
    return accepted->factor;
}

void okClick(IetrimRun& run, const std::string& entry) {
    // Each click starts again from the result the record came with; only a resistance entry
    // replaces it.
    run.currentValueText = run.record.working.resultText;
    if (const TesterFunction* function = findTesterFunction(run.functionCode)) {
        const std::optional<int> slot = testerSlot(*function, run);
        if (function->commandPrefix != nullptr) {
            // A quote would end the quoted item early and spoil the factor file.
            if (entry.find('"') != std::string::npos) {
                // Checked before the exchange, so the calibrator and the list are both unchanged
                // when the window stays open.
                run.window.messageBox("The value entered contains a double quote (\").\r"
                                      "Please enter the value without quotes.",
                                      "Invalid Value", BoxIcon::Exclamation);
                return;
            }
            // The calibrator is sent the trimmed entry in each case, but only the continuity rows
            // store it that way: for ACV at 230, " 512 " goes out as "Z512" and slot 23 keeps "
            // 512 ".
            const std::string trimmed = trimBlanks(entry);
            exchangeTesterCommand(run, function->commandPrefix + trimmed);
            if (slot)
                run.TesterFactorList[static_cast<std::size_t>(*slot)] =
                    function->storesTrimmed ? trimmed : entry;
        } else {
            const std::string factor = sendResistanceEntry(run, entry);
            if (factor.empty()) return;
            if (slot) run.TesterFactorList[static_cast<std::size_t>(*slot)] = factor;
        }
    }
    // The list must hold the new factor by now. For an unknown function code it is written as
    // loaded.
    const bool saved = saveFactorFile(run);
    // The slot is worked out again because the one above ended with its block; with no function or
    // no slot there is nothing to note.
    if (const auto slot = findTesterFunction(run.functionCode)
                              ? testerSlot(*findTesterFunction(run.functionCode), run)
                              : std::nullopt;
        slot && saved)
        note(run.history, kStoredNote,
             kStoredSlot + std::to_string(*slot) + kStoredValue +
                 run.TesterFactorList[static_cast<std::size_t>(*slot)]);
    run.record.resultText = run.currentValueText;
    // OK leaves -1 here, where cancelClick leaves 0.
    run.record.restartFlag = -1;
    run.record.rerunCountOut = 0;
    if (!saved) {
        // The calibrator holds the new factor: the host still gets the
        // result, and the exit code tells that the factor file is behind.
        const int code = writeBackRecord(run.window, run.window.programTitle(), run.record,
                                         kIetrimRecord, run.history);
        // A failure code from the write-back is passed on, and a code of 0 becomes 1, so a failed
        // save does not end as a success.
        run.window.exitProgram(code != 0 ? code : 1);
    }
    finish(run);
}

void cancelClick(IetrimRun& run) {
    // Without a confirmed abort the record stays untouched and the window open.
    if (!confirmAbortValue(run.window)) return;
    run.record.restartFlag = 0;
    run.record.rerunCountOut = 0;
    finish(run);
}

void runIetrim(IetrimRun& run, EntryWindow& form) {
    startIetrim(run);
    // downloadFactors does not return, so everything below belongs to the adjustment of one
    // factor.
    if (isDownloadRun(run)) downloadFactors(run);
    const TesterWindowText text = loadIetrimWindow(run);
    if (findTesterFunction(run.functionCode) != nullptr) {
        form.setLabelText("MainDescLab", text.mainDescription);
        form.setLabelText("CalDescLab", text.calDescription);
        form.setEntryText(text.entry);
    }
    // The entry text is fetched at each click, so a value corrected after a refusal is what the
    // next OK uses.
    serveEntryWindow(
        form, run.window,
        {.ok = [&] { okClick(run, form.entryText()); }, .cancel = [&] { cancelClick(run); }});
}

} // namespace caltrim::tester
