// Writing numbers as text, checked arithmetic, and the pattern normalisation
// of result texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/value_text.h"

namespace caltrim {

// A double written with up to 15 significant digits, shortest form, exponent
// notation ("1E-05", "1.5E+16") outside 1e-5 <= |v| < 1e15.
std::string numberText(double value, char decimalSeparator = '.');

// The value rounded toward minus infinity, as a 32-bit whole number. Raises
// "Overflow" when it does not fit (or is not finite).
std::int32_t wholeNumber(double value);
// wholeNumber written as plain decimal digits with a leading "-" if negative.
std::string wholeNumberText(double value);

// Checked floating arithmetic: raise "Division by zero" / "Overflow" where the
// result would not be a finite number.
double checkedDivide(double dividend, double divisor);
double checkedFinite(double value); // raises "Overflow" unless finite
float toSingle(double value);       // raises "Overflow" beyond float range

// Formats `text` (a number text) with a pattern of '#', '0', '.' and an
// optional leading '-'. With `repairSeparator`, a '.' or ',' that does not
// match the regional separator is repaired first.
std::string normaliseNumberText(std::string_view text, std::string_view pattern,
                                const Regional& regional, bool repairSeparator = false);

} // namespace caltrim
