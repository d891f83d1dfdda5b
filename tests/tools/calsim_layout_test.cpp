// SPDX-License-Identifier: GPL-3.0-or-later
// The reply layouts and field styles of the simulated calibrator, from its
// model: in every layout and style the values stand where the programs read
// them, the line breaks are the layout's own and the reply ends as the
// layout's replies end.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model.h"

namespace {

using calsim::Layout;

constexpr Layout kLayouts[] = {Layout::Standard, Layout::Compact, Layout::Loose,
                               Layout::Unterminated};

struct Instrument {
    calsim::Model model = calsim::Model::K615;
    const char* function = "ac";
    const char* firmware = "10.2";
};

calsim::Calibrator calibrator(Layout layout, const Instrument& instrument,
                              calsim::FactorState state = calsim::defaultState()) {
    calsim::Settings settings;
    settings.model = instrument.model;
    settings.function = instrument.function;
    settings.firmware = instrument.firmware;
    settings.frequency = 40000;
    settings.layout = layout;
    return calsim::Calibrator(settings, std::move(state));
}

// The reply without its end; a failure when it does not end so.
std::string body(const std::string& reply, Layout layout) {
    const std::string_view end = calsim::replyEnd(layout);
    EXPECT_TRUE(reply.ends_with(end)) << reply;
    return reply.ends_with(end) ? reply.substr(0, reply.size() - end.size()) : reply;
}

// The `width` characters from 1-based `column`, or fewer past the end.
std::string at(const std::string& text, std::size_t column, std::size_t width = 9) {
    return column - 1 < text.size() ? text.substr(column - 1, width) : std::string();
}

// What the layout allows for line breaks: CR LF (Standard), LF alone
// (Loose), none (Compact, Unterminated).
void expectLineBreaks(const std::string& text, Layout layout) {
    std::string bare = text;
    if (layout == Layout::Standard)
        for (std::size_t p; (p = bare.find("\r\n")) != std::string::npos;)
            bare.erase(p, 2);
    if (layout == Layout::Loose) std::erase(bare, '\n');
    EXPECT_EQ(bare.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("*0"), std::string::npos) << text;
}

TEST(CalsimLayout, ShortRepliesWordForWord) {
    struct Case {
        Instrument instrument;
        const char* command;
        const char* replies[4]; // standard, compact, loose, unterminated
    };
    const calsim::Model e367 = calsim::Model::E367;
    const Case cases[] = {
        {{},
         "T",
         {"10.2 K615/K819 MULTIFUNCTION CALIBRATOR - SIMULATED SN 000000\r\n*0\r\n",
          "10.2 K615/K819 MULTIFUNCTION CALIBRATOR - SIMULATED SN 000000*0\r\n",
          "10.2 K615/K819 MULTIFUNCTION CALIBRATOR\nSIMULATED, SN 000000, REPLIES LOOSE\n*0\r\n",
          "10.2 K615/K819 MULTIFUNCTION CALIBRATOR - SIMULATED SN 000000\r\n"}},
        {{e367, "ac", "4.30"},
         "V",
         {"4.30 E367 INSTALLATION TESTER CALIBRATOR - SIMULATED SN 000000\r\n*0\r\n",
          "4.30 E367 INSTALLATION TESTER CALIBRATOR - SIMULATED SN 000000*0\r\n",
          "4.30 E367 INSTALLATION TESTER CALIBRATOR\nSIMULATED, SN 000000, REPLIES LOOSE\n*0\r\n",
          "4.30 E367 INSTALLATION TESTER CALIBRATOR - SIMULATED SN 000000\r\n"}},
        {{},
         "X",
         {"FREQUENCY\r\n-25536\r\n*0\r\n", "FREQUENCY\n-25536*0\r\n",
          "FRQ\n-25536 HZ\nOUTPUT ON\n*0\r\n", "FREQUENCY\n-25536\r\n"}},
        {{calsim::Model::K615, "ac3"},
         "%",
         {"OPR AC3 FRQ 40000\r\n*0\r\n", "OPR AC3 FRQ 40000*0\r\n",
          "OPR AC3\nFREQ  40000\nRANGE AUTO\n*0\r\n", "OPR AC3 FRQ 40000\r\n"}},
        {{e367},
         "T",
         {"  51.2\r\n*0\r\n", "  51.2*0\r\n", "  51.2 OK\nRANGE AUTO\n*0\r\n", "  51.2\r\n"}},
        {{calsim::Model::K615, "dc"}, "Z-13", {"*0\r\n", "*0\r\n", "*0\r\n", "\r\n"}},
        {{e367}, "F80/R15", {"*0\r\n", "*0\r\n", "*0\r\n", "\r\n"}},
        {{calsim::Model::K615, "dc"},
         "P12.5",
         {"ERR: INVALID NUMBER\r\n*0\r\n", "ERR: INVALID NUMBER\r\n*0\r\n",
          "ERR: INVALID NUMBER\r\n*0\r\n", "ERR: INVALID NUMBER\r\n"}},
        {{e367},
         "Y",
         {"ERR: UNKNOWN COMMAND\r\n*0\r\n", "ERR: UNKNOWN COMMAND\r\n*0\r\n",
          "ERR: UNKNOWN COMMAND\r\n*0\r\n", "ERR: UNKNOWN COMMAND\r\n"}},
    };
    calsim::FactorState state = calsim::defaultState();
    state.measured = "51.2";
    for (const Case& c : cases)
        for (std::size_t l = 0; l < 4; ++l) {
            auto model = calibrator(kLayouts[l], c.instrument, state);
            EXPECT_EQ(model.handle(c.command).reply, c.replies[l])
                << c.command << " in " << calsim::layoutName(kLayouts[l]);
        }

    // A one-character firmware still gives an identity of more than 50
    // characters with its end, in every layout and of either model.
    for (const Layout layout : kLayouts)
        for (const auto& [model, query] :
             {std::pair{calsim::Model::K615, "T"}, std::pair{calsim::Model::E367, "V"}}) {
            const std::string reply = calibrator(layout, {model, "ac", "8"}).handle(query).reply;
            EXPECT_GT(reply.size(), 50u) << reply;
            expectLineBreaks(body(reply, layout), layout);
        }
}

// Every function of four fields with a distinct value in each field, held or
// not: the held ones at columns 1, 12, 23 and 34 in every layout; the others
// as Standard shows them, blank (Compact: or past the end) or "---" (Loose).
TEST(CalsimLayout, FieldDumpKeepsItsColumns) {
    const long long values[4] = {111111111, -2222222, 333, 44444444};
    for (const char* function :
         {"dc", "osclevel", "oscref", "ohmsyn", "power", "2w", "4w", "farad", "henry", "thermo"}) {
        const calsim::FieldFunction& f = *calsim::findFieldFunction(function);
        calsim::FactorState state = calsim::defaultState();
        for (std::size_t c = 0; c < 4; ++c)
            state.fields[std::string(f.name)][c] = values[c];
        std::size_t held = 0; // columns up to the last one the function holds
        for (std::size_t c = 0; c < 4; ++c)
            if (!f.fields[c].empty()) held = c + 1;
        for (const Layout layout : kLayouts) {
            SCOPED_TRACE(std::string(function) + " in " + std::string(calsim::layoutName(layout)));
            // Standard and Loose show all four fields, the others end with
            // the last one held.
            const bool full = layout == Layout::Standard || layout == Layout::Loose;
            const std::string text =
                body(calibrator(layout, {calsim::Model::K615, function}, state).handle("Y").reply,
                     layout);
            expectLineBreaks(text, layout);
            for (std::size_t c = 0; c < 4; ++c) {
                const std::size_t column = 1 + 11 * c;
                const std::string shown = at(text, column);
                if (!f.fields[c].empty() || layout == Layout::Standard)
                    EXPECT_EQ(shown, calsim::field9(values[c])) << "column " << column;
                else if (layout == Layout::Loose)
                    EXPECT_EQ(shown, "      ---") << "column " << column;
                else
                    EXPECT_TRUE(shown.empty() || shown == std::string(9, ' '))
                        << "column " << column << ": " << shown;
                const bool pastEnd = !full && c >= held;
                const std::string separator = layout == Layout::Loose ? " |" : "  ";
                if (c > 0) {
                    EXPECT_EQ(at(text, column - 2, 2), pastEnd ? "" : separator)
                        << "before column " << column;
                }
            }
            std::string upper = function;
            for (char& ch : upper)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            const std::string tail = layout == Layout::Standard ? "\r\n"
                                     : layout == Layout::Loose
                                         ? " | RANGE " + upper + "\nCAL STATUS GOOD\n"
                                         : "";
            const std::size_t fields = full ? 4 : held;
            EXPECT_EQ(text.size(), 11 * fields - 2 + tail.size()) << text;
            EXPECT_TRUE(text.ends_with(tail)) << text;
        }
    }
}

// A distinct gain per slot and zero factors in slots 4 and 5: the zero
// slot's gain and zero factor in the header at columns 1 and 23, slot k's
// gain at c0 + 22 (k - 1) and, for the slots that have one, the gain of
// slot k + 20 11 columns further, in lines of 22 columns. Compact leaves
// blank what the programs read elsewhere and ends with slot 40's gain.
TEST(CalsimLayout, AcDumpKeepsItsColumns) {
    const long long base = 268435456;
    calsim::FactorState state = calsim::defaultState();
    for (int k = 1; k <= calsim::kAcSlots; ++k)
        state.acGain[k] = base + k * 1000;
    state.acZero[4] = -44;
    state.acZero[5] = 55;
    struct Case {
        const char* firmware;
        const char* function;
        int zeroSlot;
        std::size_t c0;
        int shown; // S: the second fields Compact keeps, slots 21 to 20 + S
    };
    for (const Case& c : {Case{"10.2", "ac", 5, 36, 3}, Case{"7.3", "ac", 4, 58, 3},
                          Case{"8.10", "acx", 5, 58, 3}, Case{"9.0", "ac3", 4, 36, 5},
                          Case{"9.6", "ac3", 5, 36, 5}, Case{"7.50", "ac3", 4, 58, 5}}) {
        for (const Layout layout : kLayouts) {
            SCOPED_TRACE(std::string(c.function) + " firmware " + c.firmware + " in " +
                         std::string(calsim::layoutName(layout)));
            const bool compact = layout == Layout::Compact || layout == Layout::Unterminated;
            const std::string text =
                body(calibrator(layout, {calsim::Model::K615, c.function, c.firmware}, state)
                         .handle("Y")
                         .reply,
                     layout);
            expectLineBreaks(text, layout);
            const std::string lineEnd = layout == Layout::Standard ? "\r\n"
                                        : layout == Layout::Loose  ? " \n"
                                                                   : "  ";
            EXPECT_EQ(at(text, 1), calsim::field9(base + c.zeroSlot * 1000));
            EXPECT_EQ(at(text, 12), compact                   ? std::string(9, ' ')
                                    : layout == Layout::Loose ? "ACV TABLE"
                                                              : calsim::field9(0));
            EXPECT_EQ(at(text, 23), calsim::field9(c.zeroSlot == 4 ? -44 : 55));
            EXPECT_EQ(at(text, 34, 2), lineEnd);
            for (std::size_t end = 57; end < c.c0; end += 22)
                EXPECT_EQ(at(text, end - 1, 2), lineEnd) << "the extra line";
            for (int k = 1; k <= calsim::kAcSlots; ++k) {
                const std::size_t column = c.c0 + 22 * static_cast<std::size_t>(k - 1);
                const bool elsewhere = k == c.zeroSlot || (k > 20 && k <= 20 + c.shown);
                EXPECT_EQ(at(text, column), compact && elsewhere ? std::string(9, ' ')
                                                                 : calsim::field9(base + k * 1000))
                    << "slot " << k;
                if (compact && k == calsim::kAcSlots) break; // the text's end
                const bool second = compact ? k <= c.shown : k <= 20;
                EXPECT_EQ(at(text, column + 11), second    ? calsim::field9(base + (k + 20) * 1000)
                                                 : compact ? std::string(9, ' ')
                                                           : calsim::field9(0))
                    << "slot " << k;
                EXPECT_EQ(at(text, column + 20, 2), lineEnd) << "slot " << k;
            }
            const std::string trailer =
                layout == Layout::Loose ? "END OF TABLE\nCHECKSUM 0000\n" : "";
            EXPECT_EQ(text.size(), c.c0 - 1 + 22 * 39 + (compact ? 9 : 22) + trailer.size());
            EXPECT_TRUE(text.ends_with(trailer)) << text;
        }
    }
}

using calsim::FieldStyle;

// Each style word for word, with the numbers that reach its limits: the
// widest of either sign, and those just too wide for two or one decimals.
TEST(CalsimFields, EachStyleWritesItsForm) {
    const struct {
        long long value;
        const char* right;
        const char* left;
        const char* zeros;
        const char* decimal;
    } cases[] = {
        {-13, "      -13", "-13      ", "-00000013", "   -13.00"},
        {0, "        0", "0        ", "000000000", "     0.00"},
        {123456, "   123456", "123456   ", "000123456", "123456.00"},
        {1234567, "  1234567", "1234567  ", "001234567", "1234567.0"},
        {-123456, "  -123456", "-123456  ", "-00123456", "-123456.0"},
        {-1234567, " -1234567", "-1234567 ", "-01234567", " -1234567"},
        {12345678, " 12345678", "12345678 ", "012345678", " 12345678"},
        {268435456, "268435456", "268435456", "268435456", "268435456"},
        {-99999999, "-99999999", "-99999999", "-99999999", "-99999999"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calsim::field9(c.value, FieldStyle::Right), c.right) << c.value;
        EXPECT_EQ(calsim::field9(c.value, FieldStyle::Left), c.left) << c.value;
        EXPECT_EQ(calsim::field9(c.value, FieldStyle::Zeros), c.zeros) << c.value;
        EXPECT_EQ(calsim::field9(c.value, FieldStyle::Decimal), c.decimal) << c.value;
    }
    for (const auto& [name, style] : calsim::kFieldStyleNames)
        EXPECT_EQ(calsim::fieldStyleNamed(name), style) << name;
    EXPECT_FALSE(calsim::fieldStyleNamed("Right"));
}

// The number a field holds: blanks, then a number, then blanks; none for
// anything else (blanks, "---", "ACV TABLE").
std::optional<double> fieldNumber(const std::string& field) {
    const char* begin = field.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin || std::string_view(end).find_first_not_of(' ') != std::string_view::npos)
        return std::nullopt;
    return value;
}

// A dump in another field style is the default style's dump with only the
// characters inside its fields changed: each field that holds a number holds
// the same number, written as the style writes it; every other character
// (separators, line ends, the words and blank fields of a layout) is the
// same. Over every layout, the functions of four fields and the AC dumps of
// either firmware branch, with numbers of every form (small, negative, with
// one decimal, too wide for decimals).
TEST(CalsimFields, DumpsHoldTheSameValuesAtTheSameColumnsInEveryStyle) {
    calsim::FactorState state = calsim::defaultState();
    const long long fieldValues[4] = {268435456, -13, 1234567, 44};
    for (auto& [name, values] : state.fields)
        std::copy(std::begin(fieldValues), std::end(fieldValues), values.begin());
    for (int k = 1; k <= calsim::kAcSlots; ++k)
        state.acGain[k] = k % 2 == 1 ? 268435456 + k * 1000 : k * 37 - 500;
    state.acZero[4] = -44;
    state.acZero[5] = 55;

    struct Dump {
        const char* function;
        const char* firmware;
        std::size_t c0; // the AC dump's first slot line (0: a line of four fields)
    };
    const Dump dumps[] = {{"dc", "10.2", 0},   {"osclevel", "10.2", 0}, {"ohmsyn", "10.2", 0},
                          {"2w", "10.2", 0},   {"thermo", "10.2", 0},   {"ac", "10.2", 36},
                          {"acx", "8.10", 58}, {"ac3", "7.50", 58}};
    for (const auto& [styleName, style] : calsim::kFieldStyleNames) {
        for (const Dump& d : dumps) {
            std::vector<std::size_t> columns = {1, 12, 23};
            if (d.c0 == 0) columns.push_back(34);
            for (std::size_t extra = 36; extra < d.c0; extra += 22)
                columns.insert(columns.end(), {extra, extra + 11});
            for (int k = 0; d.c0 != 0 && k < calsim::kAcSlots; ++k)
                columns.insert(columns.end(), {d.c0 + 22 * static_cast<std::size_t>(k),
                                               d.c0 + 22 * static_cast<std::size_t>(k) + 11});
            for (const Layout layout : kLayouts) {
                SCOPED_TRACE(std::string(styleName) + ", " + d.function + " firmware " +
                             d.firmware + " in " + std::string(calsim::layoutName(layout)));
                auto dumpIn = [&](FieldStyle fields) {
                    calsim::Settings settings;
                    settings.function = d.function;
                    settings.firmware = d.firmware;
                    settings.layout = layout;
                    settings.fields = fields;
                    return body(calsim::Calibrator(settings, state).handle("Y").reply, layout);
                };
                const std::string right = dumpIn(FieldStyle::Right);
                std::string text = dumpIn(style);
                ASSERT_EQ(text.size(), right.size()) << text;
                std::size_t numbers = 0;
                for (const std::size_t column : columns) {
                    const std::string before = at(right, column);
                    if (before.empty()) continue; // past a compact text's end
                    const auto value = fieldNumber(before);
                    if (value) {
                        ++numbers;
                        EXPECT_EQ(fieldNumber(at(text, column)), value) << "column " << column;
                        EXPECT_EQ(at(text, column),
                                  calsim::field9(static_cast<long long>(*value), style))
                            << "column " << column;
                    }
                    // Every field compared: the rest must match character
                    // for character.
                    text.replace(column - 1, 9, before);
                }
                EXPECT_EQ(text, right);
                EXPECT_GE(numbers, d.c0 == 0 ? 1u : 41u);
            }
        }
    }
}

// "U": each slot's letter and number, then its factor text with the
// layout's blanks and line break around it.
TEST(CalsimLayout, DownloadHoldsEverySlotInOrder) {
    calsim::FactorState state = calsim::defaultState();
    for (int n = 1; n <= calsim::kTesterSlots; ++n)
        state.tester[n] = std::to_string(n * 7) + (n % 3 == 0 ? ".5" : "");
    struct Around {
        Layout layout;
        const char* before;
        const char* after;
    };
    for (const Around& a :
         {Around{Layout::Standard, " ", "\r\n"}, Around{Layout::Compact, " ", ""},
          Around{Layout::Loose, "   ", "  \n"}, Around{Layout::Unterminated, " ", ""}}) {
        SCOPED_TRACE(calsim::layoutName(a.layout));
        const std::string text =
            body(calibrator(a.layout, {calsim::Model::E367}, state).handle("U").reply, a.layout);
        std::string expected;
        for (int n = 1; n <= calsim::kTesterSlots; ++n) {
            char head[8];
            std::snprintf(head, sizeof head, "%c%03d", 'A' + (n - 1) / 20, n);
            expected += head + (a.before + state.tester[n]) + a.after;
        }
        EXPECT_EQ(text, expected);
    }
}

} // namespace
