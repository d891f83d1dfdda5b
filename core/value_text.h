// SPDX-License-Identifier: GPL-3.0-or-later
// Value texts as the host writes them (a number, an optional SI prefix and a
// unit, e.g. 100.000mV) and the leading-number reading.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace caltrim {

// Regional settings of the process: the decimal separator that numbers are
// written and read with. The platform layer fills it from the process locale.
struct Regional {
    char decimalSeparator = '.';
};

// Reads the number that leads `text` (blanks, tabs and line feeds skipped
// wherever they stand, even between digits; sign; digits with one '.'; E or D
// exponent of either case; &H / &O whole numbers at the very start, typed as
// 16-bit when the digits fit in 16 bits and as 32-bit otherwise, so &HFFFF
// reads -1). 0 when no number leads; never negative zero. Never raises: a
// number beyond the range of a double (1E400, or &H digits beyond 32 bits)
// reads as +/-infinity, which the checked arithmetic of number_text.h then
// reports as "Overflow"; one too small reads 0.
double leadingNumber(std::string_view text);

// leadingNumber of `text` when it finds a number there: after the blanks, tabs
// and line feeds it skips, at least one digit of a number (or of an &H / &O
// number). nullopt when the text reads 0 for want of a number ("", "-",
// ".", "ERR").
std::optional<double> foundLeadingNumber(std::string_view text);

// Regional-settings-aware conversion of a whole text to a number: blanks,
// tabs, CR and LF trimmed from both ends, then an optional sign, digits with
// at most one regional decimal separator (at least one digit), an optional
// exponent (E or D, either case, optional sign, at least one digit) and
// nothing else. No grouping separators; a '.' is no separator where the
// regional one is ','. Raises "Type mismatch" when the text is not such a
// number, "Overflow" when it is too large for a double (a too small one reads 0).
double regionalNumber(std::string_view text, const Regional& regional);

struct ValueTextRules {
    // A text ending in "R4" keeps its final 4 in the unit.
    bool r4 = true;
    // Read the number part with regionalNumber (raising "Type mismatch")
    // instead of leadingNumber.
    bool regionalNumberPart = false;
    Regional regional{};
};

struct ValueText {
    double value = 0;      // in base units
    std::string unit;      // unit as found, prefix included
    double multiplier = 1; // prefix multiplier applied
};

// Splits a value text into number and unit: the unit is the run of unit
// characters that ends the text (single-byte codes above '9', and / . " ');
// with rules.r4, a text ending in "R4" keeps its final 4 in the unit (kR4).
// The value is prefixMultiplier(unit) times the number. In the leading-number
// form nothing raises (an overflowing value is +/-infinity); with
// rules.regionalNumberPart the trimmed text before the unit is read with
// regionalNumber, and "Type mismatch" / "Overflow" are raised.
ValueText parseValueText(std::string_view text, const ValueTextRules& rules = {});

// parseValueText for a value that a computation goes on with: a value that
// is not finite (a number too large for a double) raises "Overflow".
ValueText parseFiniteValueText(std::string_view text, const ValueTextRules& rules = {});

// Multiplier of the SI prefix that starts `unit`, case-sensitive (T G M k m u
// n p f a); 1 for any other first character (µ, code 181, included) or none.
double prefixMultiplier(std::string_view unit);

} // namespace caltrim
