// SPDX-License-Identifier: GPL-3.0-or-later
// The range tables of the manual programs: for a nominal N, the first row
// whose bound N lies below gives the scale of the factor (or, read back, its
// divisor) and the format pattern of the value text.
#pragma once

#include <span>

#include "core/value_text.h"

namespace caltrim::manual {

struct RangeRow {
    double below;        // N must be strictly below this bound
    double scale;        // factor = value x scale; value = factor / scale
    const char* pattern; // format pattern of the value text
};

using RangeTable = std::span<const RangeRow>;

// How both programs read the test point's value texts with `regional`: the
// number part is read with the regional rules, so a text that is not a
// number raises "Type mismatch".
ValueTextRules pointTextRules(const Regional& regional);

// The row for `N`, or none when N lies at or above the table's last bound.
const RangeRow* rangeRow(RangeTable table, double N);

// Manual adjustment (trim-keyin): the scale a typed value is sent with.
extern const RangeTable kKeyinInductance;  // N in henry
extern const RangeTable kKeyinCapacitance; // N in farad
extern const RangeTable kKeyinTemperature; // N in degrees, open-ended

// Readback (factorpeek): the divisor a stored factor is read back with.
extern const RangeTable kPeekResistance; // res2, res3; N in ohm
extern const RangeTable kPeekFourWire;   // res4
extern const RangeTable kPeekCapacitance;
extern const RangeTable kPeekInductance;
extern const RangeTable kPeekTemperature;

} // namespace caltrim::manual
