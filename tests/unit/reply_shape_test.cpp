// SPDX-License-Identifier: GPL-3.0-or-later
// Which replies a value may be read from: every layout the protocol allows
// (line breaks of any kind or none, other columns blank or holding other
// text, more or fewer lines, fields written as leadingNumber reads them)
// gives its value; a reply cut, repeated, with junk or bytes a calibrator
// never sends, or whose used fields lie beyond its end or hold no number,
// gives none.
#include "core/reply_shape.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/asked_twice.h"
#include "core/identity.h"
#include "core/k615_protocol.h"
#include "tester/e367_protocol.h"

namespace caltrim {
namespace {

using tester::readingNumber;

// The AC dump of a build with slots 1..40 on the given firmware layout, in
// three layouts: the calibrator's CR LF lines, one run of text with every
// column no build reads blank, and LF lines with other text in the unread
// columns and lines after the table.
enum class Layout { CrLf, Compact, Loose };

// Right-aligns the number in nine characters, so 5 becomes eight blanks and a 5. Nine is a minimum
// width: a longer number would widen the field and push every later column out of place, so values
// passed here need at most nine characters, sign included.
std::string field9(long long v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%9lld", v);
    return buf;
}

// A different value for each slot, so a number read from the wrong row or column fails the
// comparison. Each has nine digits (slot 1 gives 268435457, slot 40 gives 268435496) and fills its
// field with no blank to spare.
long long gainOf(int k) {
    return 268435456 + k;
}

// Builds the dump that acDumpShape and readCalFactorTable are to read. The first line carries slot
// z's gain and its zero; row k then holds slot k in its first field and slot k + 20 in its second.
// secondSlots says how many rows have a second field that is read, and must not exceed 20, or
// slots past 40 would be asked for.
std::string acDump(Layout layout, bool extraLine, int z, int secondSlots) {
    // Each of the three line ends is two characters long. The reader finds fields by column, so
    // this keeps them in the same columns in all three layouts.
    const std::string end = layout == Layout::CrLf    ? "\r\n"
                            : layout == Layout::Loose ? " \n"
                                                      : "  ";
    // Nine characters in either case, so the unread middle field of the first line keeps the third
    // field at column 23.
    const std::string unread = layout == Layout::Loose ? "ACV TABLE" : std::string(9, ' ');
    // The first line is 9 + 2 + 9 + 2 + 9 + 2 characters and a two-character end, 35 in all, so
    // the next line starts at column 36.
    std::string out = field9(gainOf(z)) + "  " + (layout == Layout::CrLf ? field9(0) : unread) +
                      "  " + field9(-120) + "  " + end;
    // Twenty blanks and the end make 22 characters, as long as a table row, which moves slot 1
    // from column 36 to column 58.
    if (extraLine) out += std::string(20, ' ') + end;
    for (int k = 1; k <= 40; ++k) {
        // Whether row k's first field is read. Slot z comes from the first line instead, and slots
        // 21 to 20 + secondSlots come from second fields: with 5, slots 21 to 25 are skipped here
        // and 26 to 40 are read.
        const bool firstRead = k != z && (k <= 20 || k > 20 + secondSlots);
        const bool secondRead = k <= secondSlots;
        const bool blank = layout == Layout::Compact;
        // A row is 9 + 2 + 9 characters and a two-character end, so slot k starts 22 * (k - 1)
        // characters after slot 1. The compact layout blanks the fields that are not read, which
        // shows that a blank there does no harm; past slot 40 the second field holds 0.
        out += (firstRead || !blank ? field9(gainOf(k)) : std::string(9, ' ')) + "  " +
               (secondRead || !blank ? field9(k + 20 <= 40 ? gainOf(k + 20) : 0)
                                     : std::string(9, ' '));
        // The compact text leaves out the last end, so the terminator follows the last field
        // directly.
        if (k < 40 || layout != Layout::Compact) out += end;
    }
    if (layout == Layout::Loose) out += "END OF TABLE\nCHECKSUM 0000\n";
    return out + "*0\r\n";
}

// kAc3 sets its firmware limits and its count of second-field slots itself: with 5, rows 1 to 5
// also give slots 21 to 25. kAc runs the same checks on the default settings.
const FactorDumpLayout kAc3{.zeroSlotFirmware = 9.6, .firstLineFirmware = 8, .secondFieldSlots = 5};
const FactorDumpLayout kAc{};

// The number of one field as a run reads it where it uses it; none when the
// reply or the field cannot give one.
std::optional<double> fieldNumber(const std::string& reply, DumpField field,
                                  const std::optional<std::string>& check = std::nullopt) {
    std::string why;
    return dumpFieldNumber(FactorDump{reply, check, ReplyEnd::Terminator}, field, why);
}

// Every one of `fields` gives a number.
bool readsFields(const std::string& reply, const std::vector<DumpField>& fields) {
    for (const DumpField& f : fields)
        if (!fieldNumber(reply, f)) return false;
    return !fields.empty();
}

std::vector<DumpField> acFields(double firmware, const FactorDumpLayout& layout) {
    std::vector<DumpField> fields;
    for (const AcDumpRead& read : acDumpReads(firmware, layout))
        fields.push_back({read.column, kDumpFieldWidth});
    return fields;
}

TEST(ReplyShape, AcDumpInEveryLayoutGivesTheSameTable) {
    for (const double firmware : {10.2, 9.0, 5.0}) {
        for (const FactorDumpLayout* layout : {&kAc3, &kAc}) {
            const int z = zeroSlot(firmware, *layout);
            const bool extra = firstSlotColumn(firmware, *layout) == 58;
            for (const Layout l : {Layout::CrLf, Layout::Compact, Layout::Loose}) {
                SCOPED_TRACE(std::to_string(firmware) + " layout " + std::to_string(int(l)));
                const std::string reply = acDump(l, extra, z, layout->secondFieldSlots);
                CalFactorTable table;
                readCalFactorTable(table, reply, firmware, *layout);
                for (int k = 1; k <= 40; ++k) {
                    EXPECT_EQ(table.fullScale(k), gainOf(k)) << k;
                    // A step reads the same number where it uses the field.
                    const auto column = acDumpColumn(k, 0, firmware, *layout);
                    ASSERT_TRUE(column) << k;
                    EXPECT_EQ(fieldNumber(reply, {*column}), gainOf(k)) << k;
                }
                EXPECT_EQ(table.zero(z), -120);
                EXPECT_EQ(fieldNumber(reply, {*acDumpColumn(z, 1, firmware, *layout)}), -120);
                EXPECT_FALSE(acDumpColumn(z == 5 ? 4 : 5, 1, firmware, *layout));
            }
        }
    }
}

// Four fields of nine characters, starting at columns 1, 12, 23 and 34.
const std::string kDcDump = "268435456  268435400          5          0\r\n*0\r\n";
const std::string kIdentity =
    "10.2 K615/K819 MULTIFUNCTION CALIBRATOR - SIMULATED SN 000000\r\n*0\r\n";

// Each damage a line can do to one reply.
struct Damage {
    // Also a key: DamagedRepliesGiveNoValue compares it to leave out the checks that cannot catch
    // a damage, so a changed name must be changed there too.
    const char* name;
    // A plain function pointer, so the lambdas cannot capture anything. The reply needs at least
    // four characters, since substr(4) throws on a shorter one.
    std::string (*apply)(const std::string&);
};

// The NUL, the high byte and the tab each replace one character, so the columns stay put and the
// byte alone is the reason to refuse. Lost or added characters at the front shift every column
// instead.
const Damage kDamages[] = {
    {"empty", [](const std::string&) { return std::string(); }},
    {"cut in half", [](const std::string& r) { return r.substr(0, r.size() / 2); }},
    {"terminator lost", [](const std::string& r) { return r.substr(0, r.size() - 4); }},
    {"cut, then joined to the next attempt",
     [](const std::string& r) { return r.substr(0, r.size() / 2) + r; }},
    {"repeated", [](const std::string& r) { return r + r; }},
    {"junk after", [](const std::string& r) { return r + "7"; }},
    {"NUL inside",
     [](const std::string& r) { return r.substr(0, 3) + std::string(1, '\0') + r.substr(4); }},
    {"byte above 0x7E", [](const std::string& r) { return "\xff" + r.substr(1); }},
    {"tab inside", [](const std::string& r) { return r.substr(0, 2) + "\t" + r.substr(3); }},
    {"junk of digits in front", [](const std::string& r) { return "12345" + r; }},
    {"blank lost", [](const std::string& r) { return r.substr(1); }},
};

TEST(ReplyShape, DamagedRepliesGiveNoValue) {
    const std::string ac = acDump(Layout::CrLf, false, 5, 3);
    const auto dc = dumpFields({kDumpColumn1, kDumpColumn2, kDumpColumn3});
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        const std::string name = damage.name;
        // Text joined in front, a lost blank or digits in front can leave
        // numbers at the columns, as they leave a version in front of an
        // identity: the link tells a join, and the whole first reply to the
        // same query reads otherwise (DamagedReplyTest).
        const bool shifts = name == "cut, then joined to the next attempt" ||
                            name == "blank lost" || name == "junk of digits in front";
        if (!shifts) {
            EXPECT_FALSE(readsFields(damage.apply(kDcDump), dc));
            EXPECT_FALSE(readsFields(damage.apply(ac), acFields(10.2, kAc)));
            EXPECT_FALSE(identityShape(damage.apply(kIdentity)));
        }
        // The field after the first line feed: junk in front of the first
        // line cannot move it.
        if (name != "blank lost" && name != "junk of digits in front") {
            EXPECT_FALSE(frequencyField(damage.apply("FREQUENCY\r\n  1000\r\n*0\r\n")));
        }
    }
}

// A reply not read whole is confirmed only by a whole earlier reply to the
// same query: the same body character for character, or, a reply that never
// ended, nothing but copies of that body, each with or without CR LF.
TEST(ReplyShape, AJoinedReplyIsConfirmedOnlyByARepeatOfTheWholeFirst) {
    const std::string body = "268435456  268435400\r\n        5";
    const AskedReply first{body + "*0\r\n", true};
    const struct {
        const char* name;
        std::string used;
        bool confirmed;
    } cases[] = {
        {"the same reply", body + "*0\r\n", true},
        {"copies without their end", body + body + body, true},
        {"copies, each with CR LF", body + "\r\n" + body + "\r\n", true},
        {"one copy", body, true},
        {"copies and a cut one", body + "\r\n" + body.substr(0, 7), false},
        {"a digit off", "268435456  268435401\r\n        5*0\r\n", false},
        {"a cut text in front", body.substr(0, 7) + body + "*0\r\n", false},
        {"the reply twice", body + "*0\r\n" + body + "*0\r\n", false},
        {"copies with text between", body + "\r\nOK\r\n" + body, false},
        {"nothing", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(confirmsJoined(first, {c.used, false}, ReplyEnd::Terminator), c.confirmed)
            << c.name;
    // Nothing confirms when the first was not read whole, or holds no body.
    EXPECT_FALSE(confirmsJoined({first.reply, false}, {first.reply, false}, ReplyEnd::Terminator));
    EXPECT_FALSE(confirmsJoined({first.reply + first.reply, true}, {first.reply, false},
                                ReplyEnd::Terminator));
    // A link that takes CR LF as an end compares the bodies before it.
    EXPECT_TRUE(confirmsJoined({body + "\r\n", true}, {body + "*0\r\n", false},
                               ReplyEnd::TerminatorOrCrLf));
}

TEST(ReplyShape, FieldDumpsReadOnlyTheirColumns) {
    const struct {
        const char* name;
        std::string reply;
        std::vector<DumpField> fields;
        bool read;
    } cases[] = {
        {"four fields", kDcDump, dumpFields({1, 12, 23}), true},
        {"three fields, no line break", "268435456  268435400          5*0\r\n",
         dumpFields({1, 12, 23}), true},
        {"LF end, other text", "268435456 |268435400 |        5 |      --- | RANGE DC\nOK\n*0\r\n",
         dumpFields({1, 12, 23}), true},
        {"unread columns blank", "                              5          0*0\r\n",
         dumpFields({23, 34}), true},
        {"unread columns of text", "ERR 12     268435400          5*0\r\n", dumpFields({12, 23}),
         true},
        {"blank where a read field is", "                              5          0*0\r\n",
         dumpFields({1, 23}), false},
        {"a read field beyond the end", "268435456  268435400*0\r\n", dumpFields({1, 12, 23}),
         false},
        {"a read field cut by the end", "268435456  268435400     5*0\r\n", dumpFields({1, 12, 23}),
         false},
        {"a read field of text", "268435456  ERR 12   \r\n*0\r\n", dumpFields({1, 12}), false},
        {"the readback's 8 characters",
         field9(1) + "  " + field9(2) + "  " + field9(30000000) + "\r\n*0\r\n",
         {DumpField{24, 8}},
         true},
        {"refused dump", "ERR: UNKNOWN COMMAND\r\n*0\r\n", dumpFields({1}), false},
        {"no end", kDcDump.substr(0, kDcDump.size() - 4), dumpFields({1}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readsFields(c.reply, c.fields), c.read) << c.name;
}

// A field is read as leadingNumber reads it: blanks skipped, a sign, digits
// with one point, an exponent; left-aligned, zero-padded and decimal fields
// give their numbers, a field without one gives none.
TEST(ReplyShape, FieldsReadAsLeadingNumbers) {
    const struct {
        const char* field;
        std::optional<double> number;
    } cases[] = {
        {"        5", 5},
        {"       -5", -5},
        {"123456789", 123456789},
        {"   1234.9", 1234.9},
        {" 10.4    ", 10.4},
        {"     -0.5", -0.5},
        {"      0.5", 0.5},
        {"100      ", 100},
        {"-13      ", -13},
        {"000000100", 100},
        {"-00000013", -13},
        {"   -13.00", -13},
        {"  1.5E+03", 1500},
        {"   +12345", 12345},
        {"5 OK     ", 5},
        {"26843\r\n40", 26843},
        {"         ", std::nullopt},
        {"    -    ", std::nullopt},
        {"    .    ", std::nullopt},
        {"ERR 12   ", std::nullopt},
        {"*        ", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string reply = std::string(c.field) + "*0\r\n";
        EXPECT_EQ(fieldNumber(reply, {kDumpColumn1}), c.number) << '"' << c.field << '"';
    }
}

// The earlier reply to the same query checks the field a step uses: a field
// that reads otherwise there, or that the earlier reply does not hold as a
// number, is refused (a digit changed on the line leaves no other trace).
TEST(ReplyShape, TheEarlierReplyChecksTheUsedField) {
    const std::string reply = "268435456  268435400          5*0\r\n";
    EXPECT_EQ(fieldNumber(reply, {kDumpColumn2}, reply), 268435400);
    EXPECT_FALSE(fieldNumber(reply, {kDumpColumn2}, "268435456  268435401          5*0\r\n"));
    EXPECT_FALSE(fieldNumber(reply, {kDumpColumn2}, "268435456  ERR*0\r\n"));
    EXPECT_FALSE(fieldNumber(reply, {kDumpColumn2}, "ERR: UNKNOWN COMMAND*0\r\n"));
    // Only the field used is compared.
    EXPECT_EQ(fieldNumber(reply, {kDumpColumn1}, "268435456  268435401          5*0\r\n"),
              268435456);
}

TEST(ReplyShape, FieldsAreRightAlignedWholeNumbers) {
    const struct {
        const char* field;
        bool whole;
    } cases[] = {{"        5", true},  {"       -5", true},  {"123456789", true},
                 {"5        ", false}, {"    1.5  ", false}, {"     1E+9", false},
                 {"         ", false}, {"      - 5", false}, {"   +12345", false},
                 {"    --5", false}};
    for (const auto& c : cases)
        EXPECT_EQ(wholeField(c.field), c.whole) << '"' << c.field << '"';
    // The same field passes in the table above; the second argument set to false refuses the minus
    // sign.
    EXPECT_FALSE(wholeField("       -5", false));
}

TEST(ReplyShape, IdentityIsLongAndStartsWithItsVersion) {
    const std::string text = " K615/K819 MULTIFUNCTION CALIBRATOR - SIMULATED SN 000000";
    const struct {
        std::string reply;
        // No case sets both. Both false is a reply taken as neither, such as a bare terminator, a
        // repeated reply or one without its end.
        bool identity, shortOne;
    } cases[] = {
        {"10.2" + text + "\r\n*0\r\n", true, false},
        {"10.2" + text + "*0\r\n", true, false},                                // no line break
        {"8.10 K615/K819\r\nMULTIFUNCTION" + text + "\r\n*0\r\n", true, false}, // two lines
        {"9.6 K615/K819\nMULTIFUNCTION\n" + text + "\n*0\r\n", true, false},    // LF lines
        {"10.25" + text + "*0\r\n", true, false},
        {"V8.1" + text + "*0\r\n", false, false},
        {" 8.1" + text + "*0\r\n", false, false},
        {"K615 CALIBRATOR*0\r\n", false, true},
        {"*0\r\n", false, false},
        {"K615\r\nCALIBRATOR\r\n*0\r\n", false, true},
        {"", false, false},
        {"K615*0\r\nK615*0\r\n", false, false},
        {"K6\x01*0\r\n", false, false},
        {"10.2" + text + "\r\n", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(identityShape(c.reply), c.identity) << c.reply;
        EXPECT_EQ(shortIdentityShape(c.reply), c.shortOne) << c.reply;
    }
    // 50 characters in all are refused, 51 accepted, line breaks or none.
    const std::string body = "8.10 " + std::string(42, 'K');
    // 5 characters of version and blank, 42 of filler and 4 of terminator: the terminator counts
    // towards the length. Dropping one character below gives the 50.
    EXPECT_EQ((body + "*0\r\n").size(), 51u);
    EXPECT_TRUE(identityShape(body + "*0\r\n"));
    EXPECT_FALSE(identityShape(body.substr(1) + "*0\r\n"));
    EXPECT_TRUE(shortIdentityShape(body.substr(1) + "*0\r\n"));
    // A link that takes CR LF alone as a reply's end.
    EXPECT_TRUE(identityShape("10.2" + text + "\r\n", ReplyEnd::TerminatorOrCrLf));
}

// The field is the six characters after the first line feed, so the length of the heading does not
// matter. A line end may fall inside it, as in 1000 followed by CR LF, but a seventh digit or the
// terminator's star may not follow on or fall in it.
TEST(ReplyShape, FrequencyOfAnXReply) {
    const struct {
        const char* reply;
        // The number as text, without the blanks or line end around it; nullopt where no value may
        // be read.
        std::optional<std::string_view> field;
    } cases[] = {
        {"FREQUENCY\r\n  1000\r\n*0\r\n", "1000"},
        {"FRQ\n  1000\r\n*0\r\n", "1000"},
        {"FREQUENCY\n  1000*0\r\n", "1000"},
        {"FRQ\n  1000 HZ\nOUTPUT ON\n*0\r\n", "1000"},
        {"FREQUENCY\r\n-25536\r\n*0\r\n", "-25536"},
        {"FREQUENCY\r\n1000\r\n*0\r\n", "1000"},   // the line end inside the field
        {"FREQUENCY\r\n1000  \r\n*0\r\n", "1000"}, // left-aligned
        {"FREQUENCY\r\n 1000\r\n*0\r\n", "1000"},
        {"FREQUENCY\r\n  10.5\r\n*0\r\n", std::nullopt}, // not whole
        {"FREQUENCY\r\n100000\r\n*0\r\n", "100000"},
        {"FREQUENCY\r\n1000000\r\n*0\r\n", std::nullopt}, // runs on past the field
        {"FREQUENCY\r\n  1000", std::nullopt},            // no terminator
        {"FREQUENCY  1000\r*0\r\n", std::nullopt},        // no line feed
        {"FREQUENCY\n1000*0\r\n", std::nullopt},          // the field runs into the end
        {"FREQUENCY\r\n  10 0\r\n*0\r\n", std::nullopt},
        {"FREQUENCY\r\n  1000\r\n*0\r\n*0\r\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frequencyField(c.reply), c.field) << c.reply;
}

// The number follows the first FRQ or FREQ and must be alone up to the end of its line: a further
// line with OPR does no harm, while a unit or a second FRQ on the same line leaves no value.
TEST(ReplyShape, FrequencyOfAStatusReply) {
    const struct {
        const char* reply;
        // The same text ending in CR LF alone gives 1000 under TerminatorOrCrLf and nothing under
        // Terminator.
        ReplyEnd end;
        std::optional<std::string_view> frequency;
    } cases[] = {
        {"OPR AC3 FRQ 1000\r\n*0\r\n", ReplyEnd::Terminator, "1000"},
        {"OPR AC3 FRQ 1000*0\r\n", ReplyEnd::Terminator, "1000"},
        {"OPR AC3\nFREQ  1000\nRANGE AUTO\n*0\r\n", ReplyEnd::Terminator, "1000"},
        {"STATUS FREQ 1000.5\r\n*0\r\n", ReplyEnd::Terminator, "1000.5"},
        {"OPR FRQ 1000 \r\n*0\r\n", ReplyEnd::Terminator, "1000"},
        {"FRQ=1000\r\nFRQ 20\r\n*0\r\n", ReplyEnd::Terminator, "1000"}, // the first word
        {"FRQ 1000 FRQ 20\r\n*0\r\n", ReplyEnd::Terminator, std::nullopt},
        {"OPR FRQ 1000\r\nOPR\r\n*0\r\n", ReplyEnd::Terminator, "1000"},
        {"OPR AC3 FRQ 1000\r\n", ReplyEnd::TerminatorOrCrLf, "1000"},
        {"OPR AC3 FRQ 1000\r\n", ReplyEnd::Terminator, std::nullopt},
        {"   1000\r\n*0\r\n", ReplyEnd::Terminator, "1000"},    // no word: from the 4th
        {"1000\r\n*0\r\n", ReplyEnd::Terminator, std::nullopt}, // ... which cuts it
        {"FRQ1000\r\n*0\r\n", ReplyEnd::Terminator, std::nullopt},
        {"OPR FRQ 1E3\r\n*0\r\n", ReplyEnd::Terminator, std::nullopt},
        {"OPR FRQ 1000 Hz\r\n*0\r\n", ReplyEnd::Terminator, std::nullopt},
        {"OPR FRQ \r\n*0\r\n", ReplyEnd::Terminator, std::nullopt},
        {"OPR FRQ 10\x01\r\n*0\r\n", ReplyEnd::Terminator, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statusFrequency(c.reply, c.end), c.frequency) << c.reply;
}

TEST(ReplyShape, TesterReadingAndDownloadFields) {
    using namespace std::string_literals;
    const struct {
        std::string reply;
        std::size_t skip, within;
        std::optional<double> number;
    } readings[] = {
        {"  51200\r\n*0\r\n", 0, std::string_view::npos, 51200},
        {"51200\r\n*0\r\n", 0, std::string_view::npos, 51200},
        {"51200*0\r\n", 0, 12, 51200},
        {"  51200 OK\nRANGE AUTO\n*0\r\n", 0, 12, 51200},
        {"  2305\r\n*0\r\n", 2, std::string_view::npos, 2305},
        {"V:2305\r\n*0\r\n", 2, std::string_view::npos, 2305},
        {"2305\r\n*0\r\n", 2, std::string_view::npos, std::nullopt}, // the drop cuts it
        {"         150000000\r\n*0\r\n", 0, 12, 150},                // 12 characters read
        {"000000051200999\r\n*0\r\n", 0, 12, 51200},
        {"000000051200999\r\n*0\r\n", 0, std::string_view::npos, 51200999},
        {"   1.5E+03 OK\r\n*0\r\n", 0, 12, 1500},
        {"  OK\r\n*0\r\n", 0, 12, std::nullopt},
        {"  51200\r\n", 0, std::string_view::npos, std::nullopt},
        {"  51\0"
         "200\r\n*0\r\n"s,
         0, std::string_view::npos, std::nullopt},
    };
    for (const auto& r : readings)
        EXPECT_EQ(readingNumber(r.reply, ReplyEnd::Terminator, r.skip, r.within), r.number)
            << shownReply(r.reply);
    const struct {
        const char* field;
        int slot;
        bool good;
    } fields[] = {
        {"A001 12345\r\n", 1, true}, {"A00112345", 1, true},    {"B021   -1.5  \n", 21, true},
        {"G140 ", 140, true},        {"A001", 1, true},         {"A002 5\r\n", 1, false},
        {"A01 5\r\n", 1, false},     {"H001 5\r\n", 1, false},  {"A001 5 6\r\n", 1, false},
        {"A001 1E3\r\n", 1, false},  {"A001 OK\r\n", 1, false},
    };
    for (const auto& f : fields)
        EXPECT_EQ(tester::downloadField(f.field, f.slot), f.good) << f.field;
}

TEST(ReplyShape, ShownReplyIsEscapedAndCut) {
    EXPECT_EQ(shownReply("10.2 K\r\n*0\r\n"), "10.2 K\\r\\n*0\\r\\n");
    // The length is given because the text holds a NUL. A backslash is doubled, so an escape can
    // be told from the same characters in the reply.
    EXPECT_EQ(shownReply(std::string("a\0\xff\\", 4)), "a\\x00\\xFF\\\\");
    // The limit counts characters of the reply, and the size in brackets is that of the whole
    // reply, not of the part shown.
    EXPECT_EQ(shownReply(std::string(1000, 'x'), 4), "xxxx... (1000 bytes)");
}

TEST(ReplyShape, SignedDecimalAsTheTesterTakesIt) {
    // Looser than plainDecimal below: a plus sign and a point without digits on one side are
    // accepted.
    for (const char* good : {"0", "-5", "+5", "12.5", "5.", ".5", "-0.001"})
        EXPECT_TRUE(signedDecimal(good)) << good;
    // A sign or point needs at least one digit, and neither exponents nor blanks around the number
    // are accepted.
    for (const char* bad : {"", "-", "+", ".", "1E3", "1.2.3", " 5", "5 ", "--5"})
        EXPECT_FALSE(signedDecimal(bad)) << bad;
}

TEST(ReplyShape, PlainDecimal) {
    for (const char* good : {"0", "-5", "12.5", "0.001", "-230.5"})
        EXPECT_TRUE(plainDecimal(good)) << good;
    // Here +5, .5 and 5. are refused, though signedDecimal takes all three, so the two checks
    // cannot stand in for each other.
    for (const char* bad : {"", "-", ".5", "5.", "1E3", "+5", "1.2.3", " 5", "5 "})
        EXPECT_FALSE(plainDecimal(bad)) << bad;
}

} // namespace
} // namespace caltrim
