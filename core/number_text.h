// SPDX-License-Identifier: GPL-3.0-or-later
// Writing numbers as text, checked arithmetic, and the pattern normalisation
// of result texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/value_text.h"

namespace caltrim {

// A double written with up to 15 significant digits, shortest form (no
// trailing zeros, no trailing separator, "0" for zero, "0.5" with its leading
// zero). Plain digits when the value rounded to 15 digits lies in
// 1e-4 <= |v| < 1e15; otherwise exponent notation with a signed exponent of
// at least two digits: 0.00001 gives "1E-05", 1.5e16 gives "1.5E+16".
// Raises "Overflow" for infinities and NaN, which no number text can hold.
std::string numberText(double value, char decimalSeparator = '.');

// The value rounded toward minus infinity, as a 32-bit whole number. Raises
// "Overflow" when it does not fit (or is not finite).
std::int32_t wholeNumber(double value);
// The same over the full 64-bit range.
std::int64_t wholeNumber64(double value);
// wholeNumber64 written as plain decimal digits with a leading "-" if
// negative: the number of a factor command or a log line.
std::string wholeNumberText(double value);

// A finite value for a file the suite writes for other tools (the history,
// the drift report), whatever the locale: a whole number as plain digits
// (268000000, never in exponent form), anything else in its shortest exact
// form.
std::string plainNumberText(double value);
// A finite value with `decimals` digits after a decimal point, whatever the
// locale; a value that rounds to zero has no sign.
std::string fixedNumberText(double value, int decimals);

// Checked floating arithmetic: raise "Division by zero" / "Overflow" where the
// result would not be a finite number.
double checkedDivide(double dividend, double divisor);
double checkedFinite(double value); // raises "Overflow" unless finite
float toSingle(double value);       // raises "Overflow" beyond float range

// Formats `value` with a display pattern of '#', '0' and one '.': at least as
// many integer digits as '0's before the '.', the '0's after it always shown
// and the '#'s after them only when not zero (1.5 with "##0.0###" gives 1.5,
// 1.23456 gives 1.2346), rounded half away from zero, no grouping, with
// `decimalSeparator`.
std::string formatNumber(double value, std::string_view pattern, char decimalSeparator);

// Formats `text` (a number text) with a pattern of '#', '0', '.' and an
// optional leading '-'. With `repairSeparator`, a '.' or ',' that does not
// match the regional separator is repaired first.
//
// Steps: trim blanks; take off a leading '-'; (repair: replace the first '.'
// by ',' on a ',' system, or the first ',' by '.' otherwise, and if one was
// replaced rewrite the text through regionalNumber and numberText); read the
// text with regionalNumber (raises "Type mismatch" when it is not a number)
// and format it: exactly as many decimals as the pattern has after '.',
// rounded half away from zero on the number's 15-significant-digit decimal
// text (2.675 with "0.00" gives 2.68), at least as many integer digits as
// the pattern has '0's before '.', none for 0 with only '#', no grouping, the
// regional separator, literal characters before the first placeholder (a
// leading '-') copied; then drop leading '0's while the text is longer than
// one character and does not start with the literal "0." (so 0,500 becomes
// ,500 on a ',' system); put the '-' taken off back in front.
std::string normaliseNumberText(std::string_view text, std::string_view pattern,
                                const Regional& regional, bool repairSeparator = false);

} // namespace caltrim
