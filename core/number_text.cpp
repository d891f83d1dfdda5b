// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/errors.h"
#include "core/text_util.h"

namespace caltrim {
namespace {

// A finite, non-zero double rounded to 15 significant digits: the digits
// (trailing zeros removed, at least one) and the decimal exponent of the first.
struct SignificantDigits {
    // Turns numbers into text, rewrites number text to a pattern and guards conversions to
    // narrower types. The routines that take a decimal separator or a pattern start from 15
    // significant digits, which significantDigits gives as a digit string and an exponent, so
    // rounding and layout work on decimal text rather than on the binary value. Patterns are split
    // by parsePattern and applied by formatWithPattern. Values that are not finite or do not fit
    // end in a RuntimeError, except in plainNumberText and fixedNumberText, which make no such
    // check.
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

// Scientific form with 14 decimals holds 15 digits: 1200 becomes "1.20000000000000e+03", hence
// digits "12" and exponent 3. The value must be finite, as "inf" has no exponent to cut off.
SignificantDigits significantDigits(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));

    SignificantDigits out;
    std::size_t pos = 0;
    if (text[pos] == '-') {
        out.negative = true;
        ++pos;
    }
    for (; pos < text.size() && text[pos] != 'e'; ++pos) {
        if (text[pos] != '.') out.digits.push_back(text[pos]);
    }
    const std::string_view exponent = text.substr(pos + 1);
    // from_chars takes no plus sign, so it is stepped over; a minus sign is left for it to read.
    const char* first = exponent.data() + (exponent.front() == '+' ? 1 : 0);
    std::from_chars(first, exponent.data() + exponent.size(), out.exponent);
    while (out.digits.size() > 1 && out.digits.back() == '0')
        out.digits.pop_back();
    return out;
}

struct Pattern {
    std::string prefix, suffix;
    std::size_t minimumIntegerDigits = 0;
    std::size_t decimals = 0;
    bool hasPoint = false;
};

// '#' and '0' count alike after the point, but before it only '0' does, as '#' asks for no digit
// there. The first other character after the placeholders starts the suffix, so "0.00 V" has one
// integer digit, two decimals and the suffix " V".
Pattern parsePattern(std::string_view pattern) {
    const auto isPlaceholder = [](char c) { return c == '#' || c == '0' || c == '.'; };
    Pattern p;
    std::size_t pos = 0;
    for (; pos < pattern.size() && !isPlaceholder(pattern[pos]); ++pos)
        p.prefix.push_back(pattern[pos]);
    for (; pos < pattern.size() && isPlaceholder(pattern[pos]); ++pos) {
        const char c = pattern[pos];
        if (c == '.' && !p.hasPoint)
            p.hasPoint = true;
        else if (p.hasPoint && c != '.')
            ++p.decimals;
        else if (!p.hasPoint && c == '0')
            ++p.minimumIntegerDigits;
    }
    p.suffix = std::string(pattern.substr(pos));
    return p;
}

// Formats `value` with the pattern: rounded to the pattern's decimals, halves
// away from zero, on the value's 15-significant-digit decimal text (so 2.675
// with two decimals gives 2.68, as the written number reads).
std::string formatWithPattern(double value, const Pattern& p, char decimalSeparator) {
    std::string digits = "0";
    std::size_t pointAt = 1; // digits before the decimal point
    bool negative = false;
    if (value != 0) {
        const SignificantDigits s = significantDigits(value);
        negative = s.negative;
        digits = s.digits;
        const long long before = static_cast<long long>(s.exponent) + 1;
        if (before < 1) {
            // 0.05 has the digit "5" and exponent -2, so two zeros go in front, and "005" reads as
            // 0.05 with the point after its first digit.
            digits.insert(0, static_cast<std::size_t>(1 - before), '0');
            pointAt = 1;
        } else {
            pointAt = static_cast<std::size_t>(before);
        }
    }
    // One digit beyond the kept ones decides the rounding.
    const std::size_t kept = pointAt + p.decimals;
    if (digits.size() < kept + 1) digits.append(kept + 1 - digits.size(), '0');
    const bool roundUp = digits[kept] >= '5';
    digits.resize(kept);
    if (roundUp) {
        std::size_t i = kept;
        // For 9.99 with one decimal, "99" turns to "00", a 1 goes in front and pointAt moves to 2,
        // which gives 10.0.
        while (i > 0 && digits[i - 1] == '9')
            digits[--i] = '0';
        if (i == 0) {
            digits.insert(digits.begin(), '1');
            ++pointAt;
        } else {
            ++digits[i - 1];
        }
    }

    std::string integerPart = digits.substr(0, pointAt);
    const std::string fraction = digits.substr(pointAt);
    const auto firstNonZero = integerPart.find_first_not_of('0');
    // All leading integer zeros go and the pattern's minimum puts some back: 0.5 is ".5" with
    // "#.0" but "0.5" with "0.0".
    integerPart.erase(0, firstNonZero == std::string::npos ? integerPart.size() : firstNonZero);
    if (integerPart.size() < p.minimumIntegerDigits)
        integerPart.insert(0, p.minimumIntegerDigits - integerPart.size(), '0');

    // Tested after rounding, so -0.004 with two decimals gives 0.00 without a sign.
    const bool allZero = digits.find_first_not_of('0') == std::string::npos;
    std::string out;
    if (negative && !allZero) out.push_back('-');
    out += p.prefix;
    out += integerPart;
    if (p.hasPoint) {
        out.push_back(decimalSeparator);
        out += fraction;
    }
    out += p.suffix;
    return out;
}

} // namespace

std::string numberText(double value, char decimalSeparator) {
    if (!std::isfinite(value)) throw RuntimeError(kOverflow);
    if (value == 0) return "0";
    const SignificantDigits s = significantDigits(value);
    std::string out = s.negative ? "-" : "";
    const std::string& d = s.digits;
    // 0.0001 and 123456789012345 are still written out, while 0.00001 becomes 1E-05 and 10^15
    // becomes 1E+15.
    if (s.exponent < -4 || s.exponent >= 15) {
        out.push_back(d[0]);
        if (d.size() > 1) {
            out.push_back(decimalSeparator);
            out.append(d, 1);
        }
        out += s.exponent < 0 ? "E-" : "E+";
        const int magnitude = std::abs(s.exponent);
        if (magnitude < 10) out.push_back('0');
        out += std::to_string(magnitude);
    } else if (s.exponent >= 0) {
        const auto before = static_cast<std::size_t>(s.exponent) + 1;
        if (d.size() <= before) {
            out += d;
            out.append(before - d.size(), '0');
        } else {
            out.append(d, 0, before);
            out.push_back(decimalSeparator);
            out.append(d, before);
        }
    } else {
        out += "0";
        out.push_back(decimalSeparator);
        out.append(static_cast<std::size_t>(-s.exponent - 1), '0');
        out += d;
    }
    return out;
}

std::string formatNumber(double value, std::string_view pattern, char decimalSeparator) {
    const Pattern p = parsePattern(pattern);
    std::string out = formatWithPattern(checkedFinite(value), p, decimalSeparator);
    // Zeros can be dropped only from the end of the text, so a pattern with a suffix keeps its
    // decimals in full.
    if (!p.hasPoint || !p.suffix.empty()) return out;
    const auto point = pattern.find('.');
    const auto required = static_cast<std::size_t>(
        std::count(pattern.begin() + static_cast<std::ptrdiff_t>(point), pattern.end(), '0'));
    std::size_t decimals = p.decimals;
    // "0.0##" requires one decimal: 1.5 comes as "1.500" and leaves as "1.5", and 2 leaves as
    // "2.0". The separator stays even when no decimal does.
    while (decimals > required && out.back() == '0') {
        out.pop_back();
        --decimals;
    }
    return out;
}

std::int32_t wholeNumber(double value) {
    if (!std::isfinite(value)) throw RuntimeError(kOverflow);
    // Rounds towards minus infinity, so -1.5 gives -2. The range is tested before the cast, which
    // is undefined for a value that does not fit.
    const double whole = std::floor(value);
    if (whole < -2147483648.0 || whole > 2147483647.0) throw RuntimeError(kOverflow);
    return static_cast<std::int32_t>(whole);
}

std::int64_t wholeNumber64(double value) {
    if (!std::isfinite(value)) throw RuntimeError(kOverflow);
    const double whole = std::floor(value);
    // -2^63 is the lowest 64-bit number; 2^63 is one past the highest.
    if (whole < -0x1p63 || whole >= 0x1p63) throw RuntimeError(kOverflow);
    return static_cast<std::int64_t>(whole);
}

std::string wholeNumberText(double value) {
    return std::to_string(wholeNumber64(value));
}

double checkedFinite(double value) {
    if (!std::isfinite(value)) throw RuntimeError(kOverflow);
    return value;
}

double checkedDivide(double dividend, double divisor) {
    // Tested first so that a zero divisor reports division by zero instead of the overflow its
    // quotient would give.
    if (divisor == 0) throw RuntimeError(kDivisionByZero);
    return checkedFinite(dividend / divisor);
}

float toSingle(double value) {
    checkedFinite(value);
    constexpr double largest = std::numeric_limits<float>::max();
    // Doubles from the largest float up to half its last step below the next
    // power of two still round to it; from there on they do not fit.
    constexpr double limit = largest + 0x1p103;
    const double magnitude = std::fabs(value);
    if (magnitude >= limit) throw RuntimeError(kOverflow);
    // The band between the largest float and limit is given the largest float outright, without
    // relying on the cast there.
    if (magnitude > largest)
        return value < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
    return static_cast<float>(value);
}

std::string normaliseNumberText(std::string_view text, std::string_view pattern,
                                const Regional& regional, bool repairSeparator) {
    std::string t(trimBlanks(text));

    bool negative = false;
    if (!t.empty() && t.front() == '-') {
        negative = true;
        t.erase(0, 1);
    }

    if (repairSeparator) {
        const bool systemUsesComma =
            numberText(0.1, regional.decimalSeparator).find(',') != std::string::npos;
        bool replaced = false;
        if (systemUsesComma) {
            // Only the first foreign separator is exchanged: "12.5" becomes "12,5".
            if (const auto at = t.find('.'); at != std::string::npos) {
                t[at] = ',';
                replaced = true;
            }
        } else if (const auto at = t.find(','); at != std::string::npos) {
            t[at] = '.';
            replaced = true;
        }
        if (replaced)
            t = trimBlanks(numberText(regionalNumber(t, regional), regional.decimalSeparator));
    }

    std::string result = formatWithPattern(regionalNumber(t, regional), parsePattern(pattern),
                                           regional.decimalSeparator);

    // Surplus leading zeros go; "0." is compared literally, so with a ','
    // separator 0,500 becomes ,500.
    std::size_t drop = 0;
    // Pattern "000.0" turns 5 into "005.0", which this loop cuts to "5.0"; at least one character
    // is kept.
    while (result.size() - drop > 1 && result[drop] == '0' && result.compare(drop, 2, "0.") != 0)
        ++drop;
    result.erase(0, drop);

    return negative ? "-" + result : result;
}

std::string plainNumberText(double value) {
    char buffer[64];
    // The shortest form would write 100000 as 1e+05, so whole numbers below 10^17 are written out
    // in digits.
    const bool whole = std::fabs(value) < 1e17 && value == std::trunc(value);
    const auto end =
        whole ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr
              : std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

// Rounds the exact binary value, so 2.675 with two decimals gives 2.67 here but 2.68 from
// formatNumber.
std::string fixedNumberText(double value, int decimals) {
    // Room for the largest double's 309 integer digits, a sign and a point, with up to 89
    // decimals.
    char buffer[400];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals)
            .ptr;
    std::string text(buffer, end);
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

} // namespace caltrim
