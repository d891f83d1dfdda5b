// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/errors.h"
#include "raised_by.h"

namespace caltrim {
namespace {

// Checks how texts such as "1.5kHz" become a number, a unit and a multiplier. leadingNumber takes
// whatever number opens a text and never fails, while regionalNumber demands that the whole text
// be a number and raises otherwise. prefixMultiplier scales by the first character of a unit, and
// parseValueText is expected to give the scaled value in either a lenient or a strict regional
// form. Both forms run over the shared table kParseCases, so a row added there must hold for both.
TEST(LeadingNumber, ReadsTheNumberThatLeadsTheText) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"206Hz", 206},
        {"12.5 V", 12.5},
        {"", 0},
        {"V", 0},
        {"   -5.2mV", -5.2},
        {"+7", 7},
        {".5", 0.5},
        {"-.25x", -0.25},
        {"1 2 3", 123},      // blanks skipped even between digits
        {"1\t0\n0", 100},    // tabs and line feeds too
        {"1\r0", 1},         // a carriage return is not skipped
        {"1 . 5", 1.5},      //
        {"1.2.3", 1.2},      // one decimal point only
        {"1,5", 1},          // the comma is never a separator here
        {"1.5E3", 1500},     //
        {"1.5e-3V", 0.0015}, //
        {"2D2", 200},        // D exponent, either case
        {"2d+2", 200},       //
        {"3E", 3},           // an exponent without digits adds nothing
        {"3E+x", 3},         //
        {"--5", 0},          // one sign only
        {"-", 0},            //
        {"&HFF", 255},       //
        {"&hff", 255},       //
        {"&O17", 15},        //
        {"&o778", 63},       // 8 is no octal digit
        {"&HFFFF", -1},      // 16-bit typing of the language's literals
        {"&H8000", -32768},  //
        {"&H10000", 65536},  // wider: 32-bit
        {"&HFFFFFFFF", -1},  //
        {"&H", 0},           //
        {"-&H10", 0},        // &H only where the text starts
        {"00012.50", 12.5},  //
        {"1e-400", 0},       // too small reads 0
        {"0.1", 0.1},        // correctly rounded
        {"123456789012345678", 123456789012345678.0},
    };
    // This comparison allows a few units in the last place and takes -0 for 0, so the sign of zero
    // has its own check in the next test.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(leadingNumber(c.text), c.value) << c.text;
}

TEST(LeadingNumber, NeverRaisesAndMarksOverflowAsInfinity) {
    EXPECT_EQ(leadingNumber("1E400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(leadingNumber("-1E400"), -std::numeric_limits<double>::infinity());
    // The exponent itself is too large for a 64-bit integer, so it must not wrap round while being
    // read; the same goes for the negative one below.
    EXPECT_EQ(leadingNumber("1E99999999999999999999"), std::numeric_limits<double>::infinity());
    // This needs 33 bits, one more than &HFFFFFFFF, which still reads as -1.
    EXPECT_EQ(leadingNumber("&H100000000"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(leadingNumber("1E-99999999999999999999"), 0);
    // The digits alone exceed a double, yet 400 nines times 1E-400 is just under 1. Range may be
    // judged only after digits and exponent are combined.
    EXPECT_DOUBLE_EQ(leadingNumber(std::string(400, '9') + "E-400"), 1);
    EXPECT_FALSE(std::signbit(leadingNumber("-0")));
}

TEST(RegionalNumber, ReadsWholeTextsWithTheRegionalSeparator) {
    const Regional dot{'.'}, comma{','};
    EXPECT_DOUBLE_EQ(regionalNumber("1.5", dot), 1.5);
    EXPECT_DOUBLE_EQ(regionalNumber(" -1.5 ", dot), -1.5);
    EXPECT_DOUBLE_EQ(regionalNumber("+2", dot), 2);
    EXPECT_DOUBLE_EQ(regionalNumber("5.", dot), 5);
    EXPECT_DOUBLE_EQ(regionalNumber(".5", dot), 0.5);
    EXPECT_DOUBLE_EQ(regionalNumber("1.5E-3", dot), 0.0015);
    EXPECT_DOUBLE_EQ(regionalNumber("1d2", dot), 100);
    EXPECT_DOUBLE_EQ(regionalNumber("1,5", comma), 1.5);
    // Blanks, tabs and line ends around the number are accepted here, including the carriage
    // return that stops leadingNumber.
    EXPECT_DOUBLE_EQ(regionalNumber("\t1,5e1\r\n", comma), 15);
    // Too small a number reads as 0, whereas too large a one raises in the next test.
    EXPECT_EQ(regionalNumber("1e-400", dot), 0);
}

TEST(RegionalNumber, RaisesOnTextsThatAreNotNumbers) {
    const Regional dot{'.'}, comma{','};
    // Several of these are fine for leadingNumber: "1 5" gives 15 there and "1E" gives 1. Here an
    // inner blank, an unfinished exponent or a leftover unit rejects the whole text.
    for (const char* text : {"", "   ", "mV", "1.5mV", "1.5.", "1 5", "-", ".", "1E", "1E+", "--1",
                             "1,5", "&HFF", "1.5 x"}) {
        EXPECT_EQ(raisedBy([&] { regionalNumber(text, dot); }), kTypeMismatch) << text;
    }
    // The full stop is no fallback once the comma is the separator.
    EXPECT_EQ(raisedBy([&] { regionalNumber("1.5", comma); }), kTypeMismatch);
    EXPECT_EQ(raisedBy([&] { regionalNumber("1E400", dot); }), kOverflow);
    EXPECT_EQ(raisedBy([&] { regionalNumber("-1E400", dot); }), kOverflow);
}

TEST(PrefixMultiplier, FollowsTheFirstCharacterCaseSensitively) {
    const struct {
        const char* unit;
        double multiplier;
    } cases[] = {
        {"THz", 1e12}, {"GHz", 1e9},  {"MA", 1e6},   {"kR4", 1e3},  {"mV", 1e-3}, {"uF", 1e-6},
        {"nH", 1e-9},  {"pF", 1e-12}, {"fF", 1e-15}, {"aF", 1e-18}, {"A", 1},     {"V", 1},
        {"Hz", 1},     {"", 1},       {"\xB5V", 1},  {"K", 1},      {"4", 1},
    };
    // Equality is exact, so a multiplier built up by repeated multiplication could fail in its
    // last bit.
    for (const auto& c : cases)
        EXPECT_EQ(prefixMultiplier(c.unit), c.multiplier) << c.unit;
}

struct ParseCase {
    const char* text;
    // Already scaled by the multiplier: "100.000mV" expects 100 * 1e-3 = 0.1.
    double value;
    // Keeps its prefix letter, so "1.5kHz" expects "kHz" and not "Hz".
    const char* unit;
    double multiplier;
};

// The unit is the run of unit characters at the end of the text. In "1.0e3Hz" it stops at the 3,
// which leaves the e to the number; a final R4 counts as unit despite its digit, so "1.00000kR4"
// is 1 * 1e3.
const ParseCase kParseCases[] = {
    {"100.000mV", 0.1, "mV", 1e-3},
    {"1.5kHz", 1500, "kHz", 1e3},
    {"1.00000kR4", 1000, "kR4", 1e3},
    {"10 V", 10, "V", 1},
    {"250", 250, "", 1},
    {"1000", 1000, "", 1},
    {"5mA", 0.005, "mA", 1e-3},
    {"5MA", 5e6, "MA", 1e6},
    {"1.5 pF", 1.5e-12, "pF", 1e-12},
    {"-5.2mV", -0.0052, "mV", 1e-3},
    {"100.000 V", 100, "V", 1},
    {"2.5\xB5V", 2.5, "\xB5V", 1},   // µ (code 181) stays in the unit, multiplier 1
    {"1.0e3Hz", 1000, "Hz", 1},      // an exponent belongs to the number
    {"3.5Ohm/s", 3.5, "Ohm/s", 1},   // '/' is a unit character
    {"12\"", 12, "\"", 1},           // so are '"' and the apostrophe
    {"12'", 12, "'", 1},             //
    {"100.", 100, ".", 1},           // and the full stop
    {"1.00000MR4", 1e6, "MR4", 1e6}, //
    {"10R4", 10, "R4", 1},           //
    {"1.9k", 1900, "k", 1e3},        //
};

TEST(ParseValueText, LeadingNumberFormSplitsNumberAndUnit) {
    for (const auto& c : kParseCases) {
        const ValueText v = parseValueText(c.text);
        EXPECT_DOUBLE_EQ(v.value, c.value) << c.text;
        EXPECT_EQ(v.unit, c.unit) << c.text;
        EXPECT_EQ(v.multiplier, c.multiplier) << c.text;
    }
}

TEST(ParseValueText, LeadingNumberFormEdgeCasesNeverRaise) {
    const struct {
        const char* text;
        double value;
        const char* unit;
    } cases[] = {
        {"R4", 0, "4"},      // exactly R4: unit 4, value 0
        {"", 0, ""},         //
        {"mV", 0, "mV"},     // all unit characters: no number leads
        {"V 5", 0, ""},      // the number must lead the text
        {"1,5V", 1, "V"},    // the comma ends the scan and the number
        {"  7 kV  ", 7, ""}, // a trailing blank ends the unit at once
        {"1E400MV", HUGE_VAL, "MV"},
    };
    for (const auto& c : cases) {
        // Declared outside the macro so that the result can still be checked after the no-throw
        // test.
        ValueText v;
        EXPECT_NO_THROW(v = parseValueText(c.text)) << c.text;
        // With no unit there is no scaling: "  7 kV  " stays 7, not 7000. An infinite number stays
        // infinite when multiplied by 1e6.
        EXPECT_EQ(v.value, c.value) << c.text;
        EXPECT_EQ(v.unit, c.unit) << c.text;
    }
}

TEST(ParseValueText, R4RuleCanBeSwitchedOff) {
    ValueTextRules rules;
    // The rule is on by default, as the kR4 rows pass without setting it.
    rules.r4 = false;
    // The final 4 is a digit again: no unit, and the number stops at the k.
    const ValueText v = parseValueText("1.00000kR4", rules);
    EXPECT_EQ(v.unit, "");
    EXPECT_EQ(v.multiplier, 1);
    EXPECT_DOUBLE_EQ(v.value, 1);
    EXPECT_EQ(parseValueText("R4", rules).unit, "");
}

TEST(ParseValueText, RegionalFormReadsTheTextBeforeTheUnit) {
    ValueTextRules rules;
    rules.regionalNumberPart = true;
    // The separator is not set yet, so these rows also require the full stop as its default.
    for (const auto& c : kParseCases) {
        const ValueText v = parseValueText(c.text, rules);
        EXPECT_DOUBLE_EQ(v.value, c.value) << c.text;
        EXPECT_EQ(v.unit, c.unit) << c.text;
        EXPECT_EQ(v.multiplier, c.multiplier) << c.text;
    }

    rules.regional = Regional{','};
    const ValueText v = parseValueText("1,5mV", rules);
    EXPECT_DOUBLE_EQ(v.value, 0.0015);
    EXPECT_EQ(v.unit, "mV");
    EXPECT_EQ(v.multiplier, 1e-3);
    // Blanks before the number and between number and unit are allowed: -2,25 * 1e3 gives -2250.
    EXPECT_DOUBLE_EQ(parseValueText(" -2,25 kHz", rules).value, -2250);
}

TEST(ParseValueText, RegionalFormRaisesWhenTheNumberPartIsNotANumber) {
    ValueTextRules rules;
    rules.regionalNumberPart = true;
    // "", "mV" and "R4" leave nothing before the unit, which the lenient form reads as 0 but this
    // form refuses. "V 5" ends in a digit, so it has no unit and is judged whole.
    for (const char* text : {"", "mV", "R4", "V 5", "1.5.2V", "1,5V", "- V"}) {
        EXPECT_EQ(raisedBy([&] { parseValueText(text, rules); }), kTypeMismatch) << text;
    }
    rules.regional = Regional{','};
    EXPECT_EQ(raisedBy([&] { parseValueText("1.5mV", rules); }), kTypeMismatch);
    EXPECT_EQ(raisedBy([&] { parseValueText("1E400V", rules); }), kOverflow);
    // 1E300 fits a double, but times 1e12 it does not, so the scaled product must be checked for
    // overflow as well as the number.
    EXPECT_EQ(raisedBy([&] { parseValueText("1E300T", rules); }), kOverflow);
}

} // namespace
} // namespace caltrim
