// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/errors.h"
#include "raised_by.h"

namespace caltrim {
namespace {

// Infinity and NaN are fed to the conversions as inputs with no valid result, and each suite that
// uses them expects kOverflow. NaN needs its own row because it compares false with any bound, so
// a range check written only as "too large or too small" would let it through.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The text is rounded to 15 significant digits first, and the rounded value then decides between
// plain and exponent form. So 999999999999999 stays plain, while 9.999999999999999e14 has sixteen
// digits, rounds up to 1e15 and becomes "1E+15". The sum 0.1 + 0.2 is slightly above 0.3 as a
// double, and the same rounding hides that. Negative zero loses its sign.
TEST(NumberText, WritesUpToFifteenSignificantDigitsShortest) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {1, "1"},
        {-1.5, "-1.5"},
        {0.5, "0.5"},
        {0.1 + 0.2, "0.3"},
        {1.000012, "1.000012"},
        {268491234.87, "268491234.87"},
        {10020000, "10020000"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {100000000000000, "100000000000000"},
        {999999999999999, "999999999999999"},
        {0.0001, "0.0001"},
        {-0.00012345, "-0.00012345"},
        // exponent form below 1e-4 and from 1e15 on (after rounding to 15 digits)
        {0.00001, "1E-05"},
        {0.000099, "9.9E-05"},
        {1e15, "1E+15"},
        {9.999999999999999e14, "1E+15"},
        {1.5e16, "1.5E+16"},
        {123456789012345678.0, "1.23456789012346E+17"},
        {1e100, "1E+100"},
        {-2.5e-300, "-2.5E-300"},
        {5e-324, "4.94065645841247E-324"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numberText(c.value), c.text) << c.text;
}

// The separator replaces the point in both plain and exponent form. The 1000 row shows that
// thousands are not grouped, so a comma in the text can only be the decimal one.
TEST(NumberText, UsesTheGivenDecimalSeparator) {
    EXPECT_EQ(numberText(1.5, ','), "1,5");
    EXPECT_EQ(numberText(0.1, ','), "0,1");
    EXPECT_EQ(numberText(-1.5e-7, ','), "-1,5E-07");
    EXPECT_EQ(numberText(1000, ','), "1000");
}

TEST(NumberText, RaisesOverflowForValuesNoTextCanHold) {
    EXPECT_EQ(raisedBy([] { numberText(kInfinity); }), kOverflow);
    EXPECT_EQ(raisedBy([] { numberText(-kInfinity); }), kOverflow);
    EXPECT_EQ(raisedBy([] { numberText(kNaN); }), kOverflow);
}

// Rounding is a floor, not a cut: -12.2 gives -13 and -0.5 gives -1. The range applies to the
// floored value, which is why 2147483647.9 still fits.
TEST(WholeNumber, RoundsTowardMinusInfinity) {
    const struct {
        double value;
        // The smallest value is spelled -2147483647 - 1 in the table because 2147483648 is not an
        // int literal; the minus sign would only be applied afterwards.
        std::int32_t whole;
        const char* text;
    } cases[] = {
        {268491234.87, 268491234, "268491234"},
        {-12.2, -13, "-13"},
        {-0.5, -1, "-1"},
        {0.99, 0, "0"},
        {-0.0, 0, "0"},
        {10001200, 10001200, "10001200"},
        {2147483647.9, 2147483647, "2147483647"},
        {-2147483648.0, -2147483647 - 1, "-2147483648"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wholeNumber(c.value), c.whole) << c.text;
        EXPECT_EQ(wholeNumberText(c.value), c.text);
    }
}

// The limits are tested just outside the range. -2147483648.5 floors to -2147483649, one below the
// smallest 32-bit value, although cutting off its fraction would have made it fit.
TEST(WholeNumber, RaisesOverflowWhenTheResultDoesNotFit) {
    for (double v : {2147483648.0, -2147483648.5, 1e300, -1e20, kInfinity, -kInfinity, kNaN})
        EXPECT_EQ(raisedBy([&] { wholeNumber(v); }), kOverflow) << v;
    // Texts of factor commands and log lines take the full 64-bit range.
    for (double v : {0x1p63, -0x1p63 - 4096, 1e300, -1e20, kInfinity, -kInfinity, kNaN}) {
        // 0x1p63 is one more than the largest 64-bit integer. Doubles just below -0x1p63 lie 2048
        // apart, so subtracting 4096 gives a value that is really smaller; subtracting 1 would
        // round back to the limit, which is valid.
        EXPECT_EQ(raisedBy([&] { wholeNumber64(v); }), kOverflow) << v;
        EXPECT_EQ(raisedBy([&] { wholeNumberText(v); }), kOverflow) << v;
    }
}

// wholeNumberText has a wider range than wholeNumber: -2147483648.5 raises there but is written as
// "-2147483649" here.
TEST(WholeNumber, TextsBeyondThirtyTwoBitsAreWrittenInFull) {
    struct Case {
        double value;
        const char* text;
    };
    // Doubles near 1e18 are 128 apart, so the 0.5 is lost before the call and no floor step
    // follows. 0x1p63 - 1024 is the largest double below the upper limit, and -0x1p63 is itself a
    // valid 64-bit value.
    const Case cases[] = {
        {2440322327.27, "2440322327"},         {-2147483648.5, "-2147483649"},
        {-1e18 - 0.5, "-1000000000000000000"}, {0x1p63 - 1024, "9223372036854774784"},
        {-0x1p63, "-9223372036854775808"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wholeNumberText(c.value), c.text);
}

// A zero divisor is reported ahead of any judgement on the quotient: 0 / 0 would be NaN, yet it
// raises kDivisionByZero and not kOverflow. Negative zero counts as zero.
TEST(CheckedArithmetic, RaisesWhereTheResultIsNoFiniteNumber) {
    EXPECT_EQ(checkedDivide(6, 3), 2);
    EXPECT_EQ(checkedDivide(-1, 4), -0.25);
    EXPECT_EQ(raisedBy([] { checkedDivide(1, 0); }), kDivisionByZero);
    EXPECT_EQ(raisedBy([] { checkedDivide(0, 0); }), kDivisionByZero);
    EXPECT_EQ(raisedBy([] { checkedDivide(1, -0.0); }), kDivisionByZero);
    // The quotient would be 1e318, beyond the largest double of about 1.8e308, so finite operands
    // can overflow too.
    EXPECT_EQ(raisedBy([] { checkedDivide(1e308, 1e-10); }), kOverflow);
    EXPECT_EQ(raisedBy([] { checkedDivide(kInfinity, 2); }), kOverflow);
    EXPECT_EQ(checkedFinite(-1.5), -1.5);
    EXPECT_EQ(raisedBy([] { checkedFinite(1e308 * 10); }), kOverflow);
    EXPECT_EQ(raisedBy([] { checkedFinite(kNaN); }), kOverflow);
}

TEST(ToSingle, RoundsToFloatAndRaisesBeyondItsRange) {
    // Held as a double so that the small amounts added below survive; in float arithmetic they
    // would be rounded away before toSingle sees them.
    constexpr double largest = std::numeric_limits<float>::max();
    EXPECT_EQ(toSingle(1.5), 1.5f);
    EXPECT_EQ(toSingle(0.1), 0.1f);
    EXPECT_EQ(toSingle(-largest), -std::numeric_limits<float>::max());
    // Still rounds to the largest float: less than half a step above it.
    EXPECT_EQ(toSingle(largest + 0x1p102), std::numeric_limits<float>::max());
    // Underflow is not an error: a value too small for a float becomes zero, and only the upper
    // end of the range raises.
    EXPECT_EQ(toSingle(1e-50), 0.0f);
    // Floats next to the largest one are 2^104 apart, so adding 2^103 lands exactly halfway. Ties
    // go to the even neighbour, which here is beyond the range, so this is the smallest excess
    // that raises.
    for (double v : {largest + 0x1p103, 3.5e38, -3.5e38, 1e300, kInfinity, kNaN}) {
        EXPECT_EQ(raisedBy([&] { toSingle(v); }), kOverflow) << v;
    }
}

// Rows shared by the tests that use one separator for the whole table; the separator is passed
// beside the row, not in it.
struct NormaliseCase {
    const char* text;
    const char* pattern;
    const char* result;
};

// Zeros after the point fix the number of decimals, while the integer part may grow past its
// places. A single 0 before the point keeps "0.500", and without it the result is ".500". A minus
// in the pattern is copied literally in front of the number's own sign, hence "--49.980". A
// negative value that rounds to zero keeps its sign.
TEST(NormaliseNumberText, FormatsWithThePattern) {
    const Regional dot{'.'};
    const NormaliseCase cases[] = {
        {"1.000012", "##.000000", "1.000012"},
        {"100.0005", "##.00000", "100.00050"},
        {"0.5", "##0.000", "0.500"},
        {"0.5", "##.000", ".500"},
        {"0.5", "#0.000", "0.500"},
        {"-49.98", "##0.000", "-49.980"},
        {"-49.98", "-##0.000", "--49.980"},
        {"0", "#0.000", "0.000"},
        {"0", "##.000", ".000"},
        {"  12.5  ", "##0.000", "12.500"},
        {"+5", "##0.000", "5.000"},
        {"10.0234", "#0.000", "10.023"},
        {"1.0000120", "#0.0000000", "1.0000120"},
        {"1234.567", "####.00", "1234.57"},
        {"0.004", "####.00", ".00"},
        {"5.5", "#000.00", "5.50"}, // zeros forced by the pattern go again
        {"1234.5", "#000.00", "1234.50"},
        {"0.5", "#000.00", "0.50"},
        {"12.5", "##0", "13"},
        {"1E-05", "#0.0000000", "0.0000100"},
        {"1.5E+16", "##0.00", "15000000000000000.00"},
        {"--5", "##0.000", "--5.000"},
        {"-0.0001", "#0.000", "-0.000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normaliseNumberText(c.text, c.pattern, dot), c.result)
            << c.text << " " << c.pattern;
    }
}

TEST(NormaliseNumberText, RoundsHalvesAwayFromZeroAsTheNumberIsWritten) {
    const Regional dot{'.'};
    const NormaliseCase cases[] = {
        {"2.675", "#0.00", "2.68"},       // the double lies just below 2.675
        {"1.005", "#0.00", "1.01"},       //
        {"-2.675", "##0.00", "-2.68"},    //
        {"0.0005", "#0.000", "0.001"},    //
        {"0.0004999", "#0.000", "0.000"}, //
        {"9.9996", "#0.000", "10.000"},   // the carry adds an integer digit
        {"99.9996", "##.000", "100.000"}, //
        {"0.9996", "##.000", "1.000"},    //
        {"1.2344999999", "#0.000", "1.234"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normaliseNumberText(c.text, c.pattern, dot), c.result)
            << c.text << " " << c.pattern;
    }
}

TEST(NormaliseNumberText, WritesTheRegionalSeparatorAndComparesZeroPointLiterally) {
    // The patterns keep their point whatever the regional separator is; only the input and the
    // result use the comma. Compare "0" with "#0.000", which gives "0.000" in the point setting
    // and ",000" here.
    const Regional comma{','};
    const NormaliseCase cases[] = {
        {"1,000012", "##.000000", "1,000012"},
        {"0,5", "##0.000", ",500"}, // 0,500 is not "0." so its zero goes
        {"0,5", "##.000", ",500"},
        {"-49,98", "-##0.000", "--49,980"},
        {"0", "#0.000", ",000"},
        {"12,3456", "#0.00", "12,35"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normaliseNumberText(c.text, c.pattern, comma), c.result)
            << c.text << " " << c.pattern;
    }
}

// The final argument, true, turns the repair on. It works in both directions, toward whichever
// separator the Regional holds, and also inside exponent form: "1,5E-05" is read as 0.000015.
TEST(NormaliseNumberText, RepairsAForeignDecimalSeparator) {
    const Regional dot{'.'}, comma{','};
    const struct {
        const char* text;
        const char* pattern;
        Regional regional;
        const char* result;
    } cases[] = {
        {"1.5", "#0.000", comma, "1,500"},      {"1,5", "#0.000", dot, "1.500"},
        {"1,5", "#0.000", comma, "1,500"}, // nothing to repair
        {"1.5", "#0.000", dot, "1.500"},        {"-1.5", "#0.000", comma, "-1,500"},
        {"10.0234", "#0.000", comma, "10,023"}, {"1,5E-05", "#0.0000000", dot, "0.0000150"},
        {"1.25", "##.0", comma, "1,3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normaliseNumberText(c.text, c.pattern, c.regional, true), c.result)
            << c.text << " " << c.pattern << " " << c.regional.decimalSeparator;
    }
}

TEST(NormaliseNumberText, RaisesTypeMismatchWhenTheTextIsNotANumber) {
    const Regional dot{'.'}, comma{','};
    // Empty text, blanks and a lone sign are errors, not zero, and trailing letters are not
    // ignored. The repair does not rescue any of these.
    for (const char* text : {"", "   ", "-", "abc", "1.5mV", "1.2.3"}) {
        EXPECT_EQ(raisedBy([&] { normaliseNumberText(text, "#0.000", dot); }), kTypeMismatch)
            << text;
        EXPECT_EQ(raisedBy([&] { normaliseNumberText(text, "#0.000", dot, true); }), kTypeMismatch)
            << text;
    }
    // The simple form reads with the system's separator only.
    EXPECT_EQ(raisedBy([&] { normaliseNumberText("1.5", "#0.000", comma); }), kTypeMismatch);
    // Only the first foreign separator is repaired.
    EXPECT_EQ(raisedBy([&] { normaliseNumberText("1.2.3", "#0.000", comma, true); }),
              kTypeMismatch);
}

// The forms of files read by other tools (to_chars: no locale).
TEST(FileNumberText, WholeNumbersPlainOthersShortestFixedWithoutANegativeZero) {
    EXPECT_EQ(plainNumberText(268000000), "268000000");
    EXPECT_EQ(plainNumberText(-40), "-40");
    // Whole numbers are written in full here, where numberText changes to exponent form from 1e15
    // on.
    EXPECT_EQ(plainNumberText(1e16), "10000000000000000");
    EXPECT_EQ(plainNumberText(0.1), "0.1");
    // The exponent has a small "e", unlike the "E" that numberText writes.
    EXPECT_EQ(plainNumberText(2.5e-7), "2.5e-07");
    EXPECT_EQ(fixedNumberText(-19.99749, 3), "-19.997");
    // The sign is judged after rounding: -0.0004 becomes zero at three decimals and must not
    // appear as "-0.000", which normaliseNumberText does keep.
    EXPECT_EQ(fixedNumberText(-0.0004, 3), "0.000");
    EXPECT_EQ(fixedNumberText(-0.04, 1), "0.0");
    EXPECT_EQ(fixedNumberText(30, 1), "30.0");
}

} // namespace
} // namespace caltrim
