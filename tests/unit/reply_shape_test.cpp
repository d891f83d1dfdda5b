// The reply shapes a value may be read from: the calibrator's own replies
// pass, every kind of line damage fails.
#include "core/reply_shape.h"

#include <gtest/gtest.h>

#include <string>

#include "core/k615_protocol.h"

namespace caltrim {
namespace {

const std::string kDcDump = "268435456  268435400          5          0\r\n*0\r\n";

std::string acDump(bool extraLine) {
    std::string out = "268435456          0       -120  \r\n";
    if (extraLine) out += "        0          0\r\n";
    for (int k = 1; k <= 40; ++k)
        out += "268435456  268435456\r\n";
    return out + "*0\r\n";
}

const std::string kIdentity =
    "10.2 K615/K819 MULTIFUNCTION CALIBRATOR - SIMULATED SN 000000\r\n*0\r\n";

TEST(ReplyShape, CalibratorRepliesPass) {
    EXPECT_TRUE(fieldDumpShape(kDcDump));
    EXPECT_TRUE(fieldDumpShape("        0          0          0  999999999\r\n*0\r\n"));
    EXPECT_TRUE(acDumpShape(acDump(false), 36));
    EXPECT_TRUE(acDumpShape(acDump(true), 58));
    EXPECT_TRUE(identityShape(kIdentity));
    EXPECT_TRUE(identityShape("9.6 " + kIdentity.substr(5)));
    EXPECT_TRUE(identityShape("10.25" + kIdentity.substr(4)));
}

// Each damage a line can do to one reply, applied to the DC dump, the AC dump
// and the identity text.
struct Damage {
    const char* name;
    std::string (*apply)(const std::string&);
};

const Damage kDamages[] = {
    {"empty", [](const std::string&) { return std::string(); }},
    {"cut in half", [](const std::string& r) { return r.substr(0, r.size() / 2); }},
    {"terminator lost", [](const std::string& r) { return r.substr(0, r.size() - 4); }},
    {"cut, then joined to the next attempt",
     [](const std::string& r) { return r.substr(0, r.size() / 2) + r; }},
    {"cut after the first line, then joined",
     [](const std::string& r) { return r.substr(0, r.find("\r\n") + 2) + r; }},
    {"repeated", [](const std::string& r) { return r + r; }},
    {"junk in front", [](const std::string& r) { return "12345" + r; }},
    {"junk line in front", [](const std::string& r) { return "  12345\r\n" + r; }},
    {"junk after", [](const std::string& r) { return r + "7"; }},
    {"NUL inside",
     [](const std::string& r) { return r.substr(0, 3) + std::string(1, '\0') + r.substr(4); }},
    {"CR-only ends",
     [](const std::string& r) {
         std::string out;
         for (const char c : r)
             if (c != '\n') out += c;
         return out;
     }},
    {"byte above 0x7E", [](const std::string& r) { return "\xff" + r.substr(1); }},
    {"blank lost", [](const std::string& r) { return r.substr(1); }},
};

TEST(ReplyShape, EveryDamageFails) {
    const std::string ac = acDump(false);
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        EXPECT_FALSE(fieldDumpShape(damage.apply(kDcDump)));
        EXPECT_FALSE(acDumpShape(damage.apply(ac), 36));
        // The identity is free text after its version: a lost blank, or a
        // cut text joined to the whole reply, leaves the same version in front.
        const std::string name = damage.name;
        if (name != "blank lost" && name != "cut, then joined to the next attempt") {
            EXPECT_FALSE(identityShape(damage.apply(kIdentity)));
        }
    }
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
    EXPECT_FALSE(wholeField("       -5", false));
}

TEST(ReplyShape, AcDumpFollowsTheFirmwareLayout) {
    // The layout of one firmware read as the other's is refused, not misread.
    EXPECT_FALSE(acDumpShape(acDump(true), 36));
    EXPECT_FALSE(acDumpShape(acDump(false), 58));
    // 39 slot lines: short.
    std::string short39 = acDump(false);
    short39.erase(35, 22);
    EXPECT_FALSE(acDumpShape(short39, 36));
}

TEST(ReplyShape, IdentityStartsWithItsVersion) {
    const std::string tail = " K615/K819 MULTIFUNCTION CALIBRATOR - SIMULATED SN 0\r\n*0\r\n";
    EXPECT_TRUE(identityShape("8.10" + tail));
    EXPECT_FALSE(identityShape("V8.1" + tail));
    EXPECT_FALSE(identityShape(" 8.1" + tail));
    EXPECT_FALSE(identityShape("8." + tail));
    // The tail of an identity that arrived late in place of a lost reply.
    EXPECT_FALSE(identityShape("9 MULTIFUNCTION CALIBRATOR - SIMULATED SN 000000 REV A\r\n*0\r\n"));
    // 50 characters in all are refused, 51 accepted.
    const std::string body = "8.10 " + std::string(41, 'K');
    EXPECT_EQ((body + "\r\n*0\r\n").size(), 52u);
    EXPECT_TRUE(identityShape(body + "\r\n*0\r\n"));
    EXPECT_FALSE(identityShape(body.substr(0, 44) + "\r\n*0\r\n"));
    EXPECT_TRUE(identityShape(body.substr(0, 45) + "\r\n*0\r\n"));
    // Too short for a version, but whole: one line and the terminator.
    EXPECT_TRUE(shortIdentityShape(body.substr(0, 44) + "\r\n*0\r\n"));
    EXPECT_FALSE(shortIdentityShape(body.substr(0, 45) + "\r\n*0\r\n"));
    for (const char* damaged : {"", "*0\r\n", "K615*0\r\n", "K615\r\n", "K6\r\n15\r\n*0\r\n",
                                "K615\r\n*0\r\nK615\r\n*0\r\n", "K6\x01\r\n*0\r\n"})
        EXPECT_FALSE(shortIdentityShape(damaged)) << damaged;
}

TEST(ReplyShape, FrequencyReplies) {
    const struct {
        const char* reply;
        bool x, status;
    } cases[] = {
        {"FREQUENCY\r\n  1000\r\n*0\r\n", true, false},
        {"FREQUENCY\r\n-25536\r\n*0\r\n", true, false},
        {"FREQUENCY\r\n 1000\r\n*0\r\n", false, false},  // 5 characters
        {"FREQUENCY\r\n  10.5\r\n*0\r\n", false, false}, // not whole
        {"\r\n  1000\r\n*0\r\n", false, false},          // no first line
        {"FREQUENCY\r\n  1000\r\n", false, false},       // no terminator
        {"OPR AC3 FRQ 1000\r\n*0\r\n", false, true},
        {"STATUS FREQ 1000.5\r\n*0\r\n", false, true},
        {"FRQ1000\r\n*0\r\n", false, false},           // "FRQ" without its blank
        {"FRQ 1000 FRQ 1000\r\n*0\r\n", false, false}, // two words
        {"FREQ FRQ 1000\r\n*0\r\n", false, false},
        {"OPR FRQ 1E3\r\n*0\r\n", false, false},
        {"OPR FRQ 1000 \r\n*0\r\n", false, false},       // blank after the number
        {"OPR FRQ 1000\r\nOPR\r\n*0\r\n", false, false}, // a second line
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frequencyShape(c.reply), c.x) << c.reply;
        EXPECT_EQ(statusFrequencyShape(c.reply), c.status) << c.reply;
    }
    EXPECT_EQ(statusFrequency("OPR FREQ  230.5\r\n*0\r\n"), "230.5");
}

TEST(ReplyShape, SignedDecimalAsTheTesterTakesIt) {
    for (const char* good : {"0", "-5", "+5", "12.5", "5.", ".5", "-0.001"})
        EXPECT_TRUE(signedDecimal(good)) << good;
    for (const char* bad : {"", "-", "+", ".", "1E3", "1.2.3", " 5", "5 ", "--5"})
        EXPECT_FALSE(signedDecimal(bad)) << bad;
}

TEST(ReplyShape, PlainDecimal) {
    for (const char* good : {"0", "-5", "12.5", "0.001", "-230.5"})
        EXPECT_TRUE(plainDecimal(good)) << good;
    for (const char* bad : {"", "-", ".5", "5.", "1E3", "+5", "1.2.3", " 5", "5 "})
        EXPECT_FALSE(plainDecimal(bad)) << bad;
}

} // namespace
} // namespace caltrim
