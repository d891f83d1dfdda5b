// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/range_name.h"

#include <cstdio>

namespace caltrim {

// Scales a number by powers of 1000 to the matching SI prefix, choosing the prefix from the
// already rounded value.
std::string prefixedNumber(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    static constexpr const char* kPrefixes[] = {"f", "p", "n", "u", "m", "", "k", "M", "G", "T"};
    constexpr int kUnprefixed = 5;
    int step = kUnprefixed;
    double mantissa = value;
    if (value != 0) {
        // Six significant digits first, so that 999999.9 goes up to "1M".
        char rounded[32];
        // The absolute value keeps a minus sign from shifting the text: in "1.00000e+06" the
        // exponent starts at index 8.
        std::snprintf(rounded, sizeof rounded, "%.5e", std::fabs(value));
        int exponent = 0;
        std::sscanf(rounded + 8, "%d", &exponent);
        // Division truncates toward zero, so negative exponents are lowered by 2 first: -2 gives
        // -4 / 3 = -1, and 0.05 becomes "50m".
        const int thousands = (exponent >= 0 ? exponent : exponent - 2) / 3;
        if (thousands >= -kUnprefixed && thousands <= 9 - kUnprefixed) {
            step = kUnprefixed + thousands;
            mantissa = value / std::pow(1000.0, thousands);
        }
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", mantissa);
    return text + std::string(kPrefixes[step]);
}

} // namespace caltrim
