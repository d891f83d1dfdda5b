// SPDX-License-Identifier: GPL-3.0-or-later
// The tester adjust utility (ietrim): one E367 factor per run, chosen by the
// function code and range value of the command line, or the download of all
// factors into the factor file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/entry_window.h"
#include "core/host_record.h"
#include "tester/ietrim_run.h"

namespace caltrim::tester {

inline const RecordFile kIetrimRecord{"ExtCtrl.dat", RecordFile::kWithFactorStems};

// The history's note of the entry kept in the factor file: "slot 42 = 51200".
inline constexpr const char* kStoredNote = "stored";
inline constexpr const char* kStoredSlot = "slot ";
inline constexpr const char* kStoredValue = " = ";

// What selects a function's slot.
enum class SlotBy { Fixed, RangeValue, Nominal };
// How CalDescLab is captioned.
enum class Description {
    Fixed,        // the row's fixed text
    RangeValue,   // range value text, " Range", slot suffix
    NominalRange, // nominal text, " Range", slot suffix
    Nominal,      // nominal text, slot suffix
};

// One row of the function table.
struct TesterFunction {
    const char* code;
    const char* mainDescription; // MainDescLab
    Description description;
    const char* fixedDescription; // CalDescLab of a fixed slot
    SlotBy slotBy;
    // Lower bounds of the bands after the first (a value at a bound belongs
    // to the higher band); band i selects slot firstSlot + i.
    std::vector<double> bounds;
    int firstSlot;
    // The last band (from the last bound on) has no slot.
    bool noSlotInLastBand;
    // Command prefix of the entry; none for a resistance entry.
    const char* commandPrefix;
    // The slot receives the trimmed entry (else the entry as it stands).
    bool storesTrimmed;
};

const std::vector<TesterFunction>& testerFunctions();
// The row of a function code (compared in upper case), or none.
const TesterFunction* findTesterFunction(std::string_view code);

// "Download" or a function code and range value split at the first blank.
void splitCommandLine(IetrimRun& run);
// The slot the row selects for this run's range value or nominal.
std::optional<int> testerSlot(const TesterFunction& function, const IetrimRun& run);

// The window's texts for this run's function.
struct TesterWindowText {
    std::string mainDescription = "ietrim";
    std::string calDescription = "Cal Factor Description";
    std::string entry;
};
TesterWindowText testerWindowText(const IetrimRun& run);

// Start-up up to the choice of road: the record, the port, the firmware ("V"
// asked twice, see firmwareFromReplies).
void startIetrim(IetrimRun& run);
// True for the exact command line "Download".
bool isDownloadRun(const IetrimRun& run);
// Window load: split the command line, load the factor file (a missing or
// unreadable file ends the program) and give the window's texts.
TesterWindowText loadIetrimWindow(IetrimRun& run);

// The typed resistance of "EBR" and "LOOP_R": checked against 40 % of the
// nominal, formatted (the current value text), scaled by the firmware and
// sent as "Z"; returns the factor text, or "" when the entry was refused or
// the calculation failed (after its box).
std::string sendResistanceEntry(IetrimRun& run, const std::string& entry);

// OK: sends and stores the entry, saves the factor file, writes the record
// and ends the program. Returns only when the window stays open for another
// entry (a refused resistance or an entry with a double quote).
void okClick(IetrimRun& run, const std::string& entry);
// Cancel: asks; on Yes writes the record (restartFlag 0) and ends.
void cancelClick(IetrimRun& run);

// The download run: "U" asked twice in a row until the replies are complete
// or the operator gives up, the factor file written from each pair that gives
// the same factors (see writeConfirmedDownload), the final message, the end. A
// run in which no reply was written ends with a box saying so and exit code 1.
[[noreturn]] void downloadFactors(IetrimRun& run);
enum class DownloadResult {
    Complete, // all 140 factors written
    Short,    // written, the slots beyond the reply empty
    Failed,   // no reply of the calibrator's shape: nothing written
};
// Writes the factor file from a "U" reply of the calibrator's shape (asks
// first when it exists; any answer but Yes ends the program); any other reply
// is not written and asks nothing. Hides SerialForm either way. A file that
// cannot be written ends the program with exit code 1 after a critical box
// naming it and the system's reason.
DownloadResult writeFactorFile(IetrimRun& run, const std::string& reply);
// Two "U" replies in a row, `earlier` then `later`: the later one is written
// (writeFactorFile) when it was read whole, or the earlier one when it
// confirms a later one that was not (core/asked_twice.h), and only when both
// give the same factors, slot for slot, and as many slots. Anything else
// (either reply damaged, a digit changed or lost in one of them, a reply
// joined from attempts) is refused with nothing written.
DownloadResult writeConfirmedDownload(IetrimRun& run, const AskedReply& earlier,
                                      const AskedReply& later);
// A "U" reply nothing is taken from, refused for `why`: keeps it as refused
// (core/refused_reply.h), hides SerialForm, Failed.
DownloadResult refuseDownload(IetrimRun& run, const std::string& reply, std::string_view why);

// The whole run on MainForm (`form` is run.window's entry side): start-up,
// then the download, or the window until OK or Cancel ends the program. A
// window closed by other means ends the program without writing anything.
[[noreturn]] void runIetrim(IetrimRun& run, EntryWindow& form);

} // namespace caltrim::tester
