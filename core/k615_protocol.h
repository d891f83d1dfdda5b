// The wire protocol of the K615/K819 calibrators: the queries, the letters
// that set a factor, the layout of the factor dump and the shapes of the
// replies a value is read from. The families say which factor of theirs sits
// where; the generic reply machinery is core/reply_shape.h.
#pragma once

#include <cstddef>
#include <string_view>

namespace caltrim {

// Queries.
inline constexpr const char* kIdentityQuery = "T";   // firmware version
inline constexpr const char* kFactorDumpQuery = "Y"; // the range's factors
inline constexpr const char* kFrequencyQuery = "X";  // the output frequency
inline constexpr const char* kStatusQuery = "%";     // the output status

// The letters that set one factor of the range in use, followed by the
// factor as plain decimal digits.
// The positive (full-scale) gain factor; the 2-wire factor of resistance.
inline constexpr char kPositiveLetter = 'P';
// The negative gain factor; the OHMSYN full-scale and 4-wire factors.
inline constexpr char kNegativeLetter = 'N';
// The zero factor; the x3 resistance factor.
inline constexpr char kZeroLetter = 'Z';

// The factor dump: whole numbers right-aligned in 9-character fields, two
// blanks apart, so the fields of a line start 11 columns apart.
inline constexpr std::size_t kDumpFieldWidth = 9;
inline constexpr int kDumpFieldPitch = 11;
// The range of a whole number that fits a dump field, which is all the
// calibrator can store.
inline constexpr long long kDumpFieldMin = -99999999;
inline constexpr long long kDumpFieldMax = 999999999;
// 1-based columns of the four fields of a one-line dump (the first three also
// of the AC header line).
inline constexpr int kDumpColumn1 = 1;
inline constexpr int kDumpColumn2 = kDumpColumn1 + kDumpFieldPitch;
inline constexpr int kDumpColumn3 = kDumpColumn2 + kDumpFieldPitch;
inline constexpr int kDumpColumn4 = kDumpColumn3 + kDumpFieldPitch;

// The AC dump: a header line of three fields and two trailing blanks, then
// 40 slot lines of two fields (widths with their CR LF). The slot lines start
// at column 36, or at 58 on the firmware that sends an extra two-field line
// before them.
inline constexpr int kAcDumpSlots = 40;
inline constexpr int kAcHeaderColumns = 35;
inline constexpr int kAcLineColumns = 22;
inline constexpr int kAcFirstSlotColumn = 36;
inline constexpr int kAcFirstSlotColumnExtraLine = 58;
// The zero slot whose factors the header line holds: 5, or 4 on the older
// firmware.
inline constexpr int kAcZeroSlot = 5;
inline constexpr int kAcZeroSlotOld = 4;
// The second fields of the first slot lines hold the factors of the slots
// from 21 on.
inline constexpr int kAcSecondFieldSlotBase = 20;

// The output frequency of an "X" reply: a whole number right-aligned in a
// line of 6 characters; a negative number stands for 65536 more.
inline constexpr std::size_t kFrequencyFieldWidth = 6;
inline constexpr double kFrequencyWrap = 65536;

// The "Y" dump of the functions whose factors sit in one line of four fields
// at columns 1, 12, 23 and 34 (DC, oscilloscope, OHMSYN, power, resistance,
// capacitance, inductance, PRT).
bool fieldDumpShape(std::string_view reply);

// The "Y" dump of the AC functions, whose slot lines start at column
// `firstSlotColumn` (36, or 58 when an extra line of two fields precedes
// them): a header line of three fields (the zero slot's full-scale factor,
// a field the programs do not read, its zero factor) and two trailing
// blanks, the extra line where there is one, then 40 slot lines of two
// fields.
bool acDumpShape(std::string_view reply, int firstSlotColumn);

// The "X" reply: a first line of text, then the output frequency as a whole
// number (a "-" where the count passed 32767) right-aligned in a line of 6
// characters.
bool frequencyShape(std::string_view reply);

// The "%" status reply: one line holding exactly one "FRQ " or "FREQ",
// followed (after any blanks) by a plain decimal number that ends the line.
bool statusFrequencyShape(std::string_view reply);

// The number of a "%" status reply that has statusFrequencyShape.
std::string_view statusFrequency(std::string_view reply);

} // namespace caltrim
