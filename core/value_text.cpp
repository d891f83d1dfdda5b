// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "core/errors.h"
#include "core/text_util.h"

namespace caltrim {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal digits, a decimal exponent and a sign, gathered by the two readers
// below and turned into a double in one place.
struct DecimalDigits {
    bool negative = false;
    bool anyDigit = false;
    std::string significant; // mantissa digits without leading zeros
    std::int64_t scale = 0;  // the mantissa's digits count in units of 10^scale
    std::int64_t exponent = 0;

    void addDigit(char c, bool afterPoint) {
        anyDigit = true;
        if (afterPoint) --scale;
        if (c == '0' && significant.empty()) return;
        significant.push_back(c);
    }

    void addExponentDigit(char c) {
        // Saturates far outside the range of a double; no overflow of the count.
        if (exponent < 1'000'000) exponent = exponent * 10 + (c - '0');
    }
};

enum class Conversion { Ok, Overflow };

// Correctly rounded conversion; an out-of-range result is reported as
// Overflow (too large) or read as 0 (too small).
Conversion toDouble(const DecimalDigits& d, std::int64_t exponentSign, double& out) {
    out = 0;
    if (d.significant.empty()) return Conversion::Ok;
    const std::int64_t power = d.scale + exponentSign * d.exponent;
    const std::string text = d.significant + "e" + std::to_string(power);
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        const auto magnitude = power + static_cast<std::int64_t>(d.significant.size());
        if (magnitude > 0) return Conversion::Overflow;
        value = 0;
    } else if (result.ec != std::errc()) {
        value = 0;
    }
    out = d.negative ? -value : value;
    if (out == 0) out = 0; // no negative zero
    return Conversion::Ok;
}

// &H / &O whole numbers: typed as a 16-bit whole number when the digits fit
// in 16 bits, otherwise as a 32-bit whole number (so &HFFFF reads -1 and
// &HFFFFFFFF reads -1, as the language's own literals do). Digits beyond 32
// bits read as +infinity, the overflow marker of leadingNumber.
double radixNumber(const std::string& s, std::size_t pos, int radix) {
    std::uint64_t value = 0;
    bool tooLarge = false;
    for (; pos < s.size(); ++pos) {
        const char c = s[pos];
        int digit = -1;
        if (isDigit(c))
            digit = c - '0';
        else if (radix == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (radix == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0 || digit >= radix) break;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFu) {
            tooLarge = true;
            value = 0xFFFFFFFFu; // keeps the sum small; the result is the marker anyway
        }
    }
    if (tooLarge) return std::numeric_limits<double>::infinity();
    if (value <= 0xFFFFu) {
        return value >= 0x8000u ? static_cast<double>(value) - 65536.0 : static_cast<double>(value);
    }
    return value >= 0x80000000u ? static_cast<double>(value) - 4294967296.0
                                : static_cast<double>(value);
}

bool isUnitCharacter(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code > 57 || c == '/' || c == '.' || c == '"' || c == '\'';
}

} // namespace

namespace {

// leadingNumber, telling in `found` whether a digit was read.
double readLeadingNumber(std::string_view text, bool& found) {
    found = false;
    // Blanks, tabs and line feeds do not count anywhere in the text.
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n') s.push_back(c);
    }

    std::size_t pos = 0;
    if (s.size() >= 2 && s[0] == '&') {
        const int radix = s[1] == 'H' || s[1] == 'h' ? 16 : s[1] == 'O' || s[1] == 'o' ? 8 : 0;
        if (radix != 0) {
            const char first = s.size() > 2 ? s[2] : '\0';
            found = isDigit(first) && (radix == 16 || first < '8');
            if (radix == 16 && !found)
                found = (first >= 'a' && first <= 'f') || (first >= 'A' && first <= 'F');
            return radixNumber(s, 2, radix);
        }
    }

    DecimalDigits d;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) d.negative = s[pos++] == '-';
    bool afterPoint = false;
    for (; pos < s.size(); ++pos) {
        if (isDigit(s[pos]))
            d.addDigit(s[pos], afterPoint);
        else if (s[pos] == '.' && !afterPoint)
            afterPoint = true;
        else
            break;
    }
    std::int64_t exponentSign = 1;
    if (pos < s.size() && (s[pos] == 'E' || s[pos] == 'e' || s[pos] == 'D' || s[pos] == 'd')) {
        ++pos;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
            exponentSign = s[pos++] == '-' ? -1 : 1;
        for (; pos < s.size() && isDigit(s[pos]); ++pos)
            d.addExponentDigit(s[pos]);
    }

    found = d.anyDigit;
    double value = 0;
    if (toDouble(d, exponentSign, value) == Conversion::Overflow) {
        return d.negative ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity();
    }
    return value;
}

} // namespace

double leadingNumber(std::string_view text) {
    bool found = false;
    return readLeadingNumber(text, found);
}

std::optional<double> foundLeadingNumber(std::string_view text) {
    bool found = false;
    const double value = readLeadingNumber(text, found);
    if (!found) return std::nullopt;
    return value;
}

double regionalNumber(std::string_view text, const Regional& regional) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);

    DecimalDigits d;
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        d.negative = text[pos++] == '-';
    bool afterPoint = false;
    for (; pos < text.size(); ++pos) {
        if (isDigit(text[pos]))
            d.addDigit(text[pos], afterPoint);
        else if (text[pos] == regional.decimalSeparator && !afterPoint)
            afterPoint = true;
        else
            break;
    }
    if (!d.anyDigit) throw RuntimeError(kTypeMismatch);

    std::int64_t exponentSign = 1;
    if (pos < text.size() &&
        (text[pos] == 'E' || text[pos] == 'e' || text[pos] == 'D' || text[pos] == 'd')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            exponentSign = text[pos++] == '-' ? -1 : 1;
        bool exponentDigit = false;
        for (; pos < text.size() && isDigit(text[pos]); ++pos) {
            d.addExponentDigit(text[pos]);
            exponentDigit = true;
        }
        if (!exponentDigit) throw RuntimeError(kTypeMismatch);
    }
    if (pos != text.size()) throw RuntimeError(kTypeMismatch);

    double value = 0;
    if (toDouble(d, exponentSign, value) == Conversion::Overflow) throw RuntimeError(kOverflow);
    return value;
}

double prefixMultiplier(std::string_view unit) {
    if (unit.empty()) return 1;
    switch (unit.front()) {
    case 'T':
        return 1e12;
    case 'G':
        return 1e9;
    case 'M':
        return 1e6;
    case 'k':
        return 1e3;
    case 'm':
        return 1e-3;
    case 'u':
        return 1e-6;
    case 'n':
        return 1e-9;
    case 'p':
        return 1e-12;
    case 'f':
        return 1e-15;
    case 'a':
        return 1e-18;
    default:
        return 1;
    }
}

ValueText parseValueText(std::string_view text, const ValueTextRules& rules) {
    const std::string padded = "   " + std::string(text);
    const bool endsInR4 = rules.r4 && text.size() >= 2 && text.substr(text.size() - 2) == "R4";

    // Scan back from the last character over the unit characters; the three
    // leading blanks always end the scan.
    std::size_t end = padded.size();
    if (text.size() > 2 && endsInR4) --end; // the final 4 is passed over
    std::size_t start = end;
    while (start > 0 && isUnitCharacter(padded[start - 1]))
        --start;

    ValueText result;
    result.unit = padded.substr(start, end - start);
    if (endsInR4) result.unit += "4";

    double number = 0;
    if (rules.regionalNumberPart) {
        const std::size_t numberLength = padded.size() - result.unit.size();
        number = regionalNumber(trimBlanks(std::string_view(padded).substr(0, numberLength)),
                                rules.regional);
    } else {
        number = leadingNumber(padded);
    }

    result.multiplier = prefixMultiplier(result.unit);
    result.value = result.multiplier * number;
    if (rules.regionalNumberPart && !std::isfinite(result.value)) throw RuntimeError(kOverflow);
    return result;
}

ValueText parseFiniteValueText(std::string_view text, const ValueTextRules& rules) {
    ValueText result = parseValueText(text, rules);
    if (!std::isfinite(result.value)) throw RuntimeError(kOverflow);
    return result;
}

} // namespace caltrim
