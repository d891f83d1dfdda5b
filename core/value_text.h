// Value texts as the host writes them (a number, an optional SI prefix and a
// unit, e.g. 100.000mV) and the leading-number reading.
#pragma once

#include <string>
#include <string_view>

namespace caltrim {

// Regional settings of the process: the decimal separator that numbers are
// written and read with. The platform layer fills it from the process locale.
struct Regional {
    char decimalSeparator = '.';
};

// Reads the number that leads `text` (blanks, tabs and line feeds skipped
// wherever they stand; sign; digits with one '.'; E or D exponent; &H / &O
// whole numbers). 0 when no number leads. Never raises.
double leadingNumber(std::string_view text);

// Regional-settings-aware conversion of a whole text to a number. Raises
// "Type mismatch" when the text is not a number, "Overflow" when it is too
// large for a double.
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
    double value = 0;       // in base units
    std::string unit;       // unit as found, prefix included
    double multiplier = 1;  // prefix multiplier applied
};

ValueText parseValueText(std::string_view text, const ValueTextRules& rules = {});

// Multiplier of the SI prefix that starts `unit` (1 for none).
double prefixMultiplier(std::string_view unit);

} // namespace caltrim
