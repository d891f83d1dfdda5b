// SPDX-License-Identifier: GPL-3.0-or-later
// The calibrator's identity (firmware version) and the table of cal factors
// that the factor dump "Y" gives for the range in use.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/k615_protocol.h"

namespace caltrim {

class MainWindow;
class CalibratorLink;
class RunJournal;

// Full-scale (gain) factors have unity 2^28.
inline constexpr double kGainUnity = 268435456.0;

struct CalFactorTable {
    static constexpr int kSlots = kAcDumpSlots;
    // Slots 1..40; [slot][0] full-scale factor, [slot][1] zero factor.
    std::array<std::array<double, 2>, kSlots + 1> entries{};
    double& fullScale(int slot) { return entries.at(slot)[0]; }
    double& zero(int slot) { return entries.at(slot)[1]; }
    double fullScale(int slot) const { return entries.at(slot)[0]; }
    double zero(int slot) const { return entries.at(slot)[1]; }
};

// Where a build finds its factors in the "Y" dump.
struct FactorDumpLayout {
    double zeroSlotFirmware = 8;  // z = 5 from this firmware on, else 4
    double firstLineFirmware = 8; // c0 = 36 from this firmware on, else 58
    int secondFieldSlots = 3;     // slots 21.. filled from the lines' second fields
};

// leadingNumber of the 9-character field of a "Y" reply that starts at the
// 1-based column `column`; 0 beyond the end of the reply.
double dumpField(const std::string& reply, int column);

int zeroSlot(double firmware, const FactorDumpLayout& layout);
int firstSlotColumn(double firmware, const FactorDumpLayout& layout);

// One field of the AC dump that readCalFactorTable reads: the slot, the row
// (0 full-scale, 1 zero factor) and the 1-based column of its 9 characters.
struct AcDumpRead {
    int slot = 0;
    int row = 0;
    int column = 0;
};
// Every field of the AC dump a build reads on the given firmware: the zero
// slot's two factors from the header, then slot by slot the first field of
// its line (except the zero slot's and the lines of the slots that come from
// second fields) and, on the first lines, the second field.
std::vector<AcDumpRead> acDumpReads(double firmware, const FactorDumpLayout& layout);

// The 1-based column of the dump field that gives row `row` (0 full-scale,
// 1 zero factor) of slot `slot` on the given firmware; none when the build
// reads no field for it (the zero factor of every slot but the zero slot is
// 0).
std::optional<int> acDumpColumn(int slot, int row, double firmware, const FactorDumpLayout& layout);

// Fills `table` from the text of a "Y" reply. Never fails: fields beyond the
// reply or without a leading number read 0.
void readCalFactorTable(CalFactorTable& table, const std::string& reply, double firmware,
                        const FactorDumpLayout& layout);

// The `leadingNumber` of the firmware text (0 while unknown).
double firmwareNumber(const std::string& calibratorFirmware);

// Sends "T" twice over `link`; keeps the first 4 characters of the second
// reply as the firmware version in `calibratorFirmware` (and tells
// `journal`) and makes "Firmware = <version>" the first line of the status
// text, or warns when the reply is no identity (identityShape: complete and
// clean, more than 50 characters in all, starting with the version, read
// from its start in one exchange). `firmwareUnknown` is set while the reply
// gave no usable answer (empty or damaged; a complete short identity leaves
// the firmware at 0, known). Serial errors pass to the caller, with both
// left as they were.
void readFirmwareVersion(CalibratorLink& link, MainWindow& window, RunJournal* journal,
                         std::string& calibratorFirmware, bool& firmwareUnknown);

} // namespace caltrim
