// The calibrator's identity (firmware version) and the table of cal factors
// that the factor dump "Y" gives for the range in use.
#pragma once

#include <array>
#include <string>

#include "core/k615_protocol.h"

namespace caltrim {

struct RunState;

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

// Fills `table` from the text of a "Y" reply. Never fails: fields beyond the
// reply or without a leading number read 0.
void readCalFactorTable(CalFactorTable& table, const std::string& reply, double firmware,
                        const FactorDumpLayout& layout);

// The `leadingNumber` of the firmware text (0 while unknown).
double firmwareNumber(const RunState& run);

// Sends "T" twice; keeps the first 4 characters of the second reply as the
// firmware version and makes "Firmware = <version>" the first line of the
// status text, or warns when the reply does not have the identity's shape
// (identityShape: one line of more than 50 characters in all, starting with
// the version). Serial errors pass to the caller.
void readFirmwareVersion(RunState& run);

} // namespace caltrim
