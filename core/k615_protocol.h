// SPDX-License-Identifier: GPL-3.0-or-later
// The wire protocol of the K615/K819 calibrators: the queries, the letters
// that set a factor, the layout of the factor dump and the shapes of the
// replies a value is read from. The families say which factor of theirs sits
// where; the generic reply machinery is core/reply_shape.h.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/reply_shape.h"
#include "core/value_text.h"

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

// The factor dump: numbers in 9-character fields (the instrument writes whole
// numbers right-aligned), two blanks apart, so the fields of a line start 11
// columns apart. A field is read as leadingNumber reads it.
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

// The AC dump: a header of 35 columns (the zero slot's factors at columns 1
// and 23), then 40 slot lines of 22 columns (two fields 11 columns apart).
// The slot lines start at column 36, or at 58 on the firmware that sends an
// extra line of 22 columns before them.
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

// The output frequency of an "X" reply: a whole number in the 6 characters
// after the reply's first line feed; a negative number stands for 65536 more.
inline constexpr std::size_t kFrequencyFieldWidth = 6;
inline constexpr double kFrequencyWrap = 65536;

// One field of the "Y" dump that a program reads: its 1-based column and its
// width (9 characters; the readback utility reads two of them without their
// first character).
struct DumpField {
    int column = kDumpColumn1;
    std::size_t width = kDumpFieldWidth;
};

// The 9-character fields at `columns`, leaving out those of column 0 (a
// factor the build does not read).
std::vector<DumpField> dumpFields(std::initializer_list<int> columns);

// A "Y" dump as a run received it, complete and clean (and, when it was not
// read whole, confirmed by a whole earlier one: core/asked_twice.h); its
// fields are read where the step uses them.
struct FactorDump {
    std::string reply;
    // A whole earlier reply to the same query, whose field must not read
    // otherwise; none when there is none or the reply is that one.
    std::optional<std::string> check;
    ReplyEnd end = ReplyEnd::Terminator;
};

// How a program reads the text of a field: leadingNumber's number when it
// finds one (foundLeadingNumber), or none.
using FieldReader = std::function<std::optional<double>(std::string_view)>;

// The number of `field` of `dump` as `read` gives it, when the field lies
// wholly inside the reply's body, `read` finds a number in it, and the
// check's field (when the dump has a check) lies inside it, reads a number and
// holds the same text. Every other column, line break and text is free. Otherwise none, with
// the reason in `why` ("beyond the reply's end", "no number", or
// kDisagreesWithFirst).
std::optional<double> dumpFieldNumber(const FactorDump& dump, DumpField field, std::string& why,
                                      const FieldReader& read = foundLeadingNumber);

// The output frequency of an "X" reply: the 6 characters after its first line
// feed, inside the reply's body, hold blanks, an optional "-" and digits,
// followed only by blanks, CR or LF, and no digit follows them. Gives the
// number as it stands there ("1000", "-25536"); nullopt for any other reply.
std::optional<std::string_view> frequencyField(std::string_view reply,
                                               ReplyEnd end = ReplyEnd::Terminator);

// The output frequency of a "%" status reply: the text that follows the first
// "FRQ" (exact case) and the character after it, or when there is none the
// first "FREQ", or when neither occurs the reply's first three characters, up
// to the next CR or LF (or the end of the body), with blanks around it
// removed. Given when it is a plain decimal number and the characters passed
// over hold no part of it; nullopt for any other reply.
std::optional<std::string_view> statusFrequency(std::string_view reply,
                                                ReplyEnd end = ReplyEnd::Terminator);

} // namespace caltrim
