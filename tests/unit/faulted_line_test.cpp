// SPDX-License-Identifier: GPL-3.0-or-later
// The faulted line of the differential fuzz targets: what each damage does to
// the model's reply, which replies a fault strikes, the writing a split past
// the time-out leaves unanswered, a byte changed or dropped in one reply to a
// command at most, the port going away, the kind numbers of an input, the
// byte a flip puts in, and line noise that never forges a reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz/faulted_line.h"

namespace caltrim::fuzz {
namespace {

// Runs a model calibrator behind a FakeSerialPort with a FaultedLine between them, and compares
// what reaches the port with the undamaged answer of a model in the same starting state. The
// fixture opens the port first; a test then builds its FaultedLine over model and port, writes a
// command, moves the shared FakeClock and reads. Since replies fall due by that clock, the moment
// of the read decides which part of a reply is seen. The noise test at the end needs neither port
// nor model.
class FaultedLineTest : public ::testing::Test {
protected:
    FaultedLineTest() : model(dcSettings(), calsim::defaultState()) { port.open(); }

    static calsim::Settings dcSettings() {
        calsim::Settings settings;
        settings.function = "dc";
        return settings;
    }

    // Writes `command` and returns everything that has arrived `seconds` later.
    std::string ask(const std::string& command, double seconds = 0.0) {
        port.write(command + "\r");
        // A piece's due time is fixed by the write, so the clock moves after the write and before
        // the read. With 0 seconds only pieces without a delay are returned.
        clock.advance(seconds);
        return port.readWaiting();
    }

    FakeClock clock;
    FakeSerialPort port{clock};
    calsim::Calibrator model;
    // Taken from a calibrator of its own, so that asking for it leaves `model` untouched.
    const std::string dump = calsim::Calibrator(dcSettings(), calsim::defaultState())
                                 .handle("Y")
                                 .reply; // "... 268435456 ...\r\n*0\r\n"
};

TEST_F(FaultedLineTest, EachDamageOnTheReplyItStrikes) {
    const std::string noise = "\x13 7";
    struct Case {
        const char* name;
        LineFault fault;
        double after;              // seconds until the read
        std::string expected;      // what has arrived by then
        std::string laterExpected; // what arrives in the next ten seconds
    };
    const Case cases[] = {
        {"nul",
         {.damage = Damage::Nul, .command = 'Y', .at = 3, .count = 2},
         0,
         dump.substr(0, 3) + std::string(2, '\0') + dump.substr(3),
         ""},
        {"cr only",
         {.damage = Damage::CrOnly, .command = 'Y'},
         0,
         dump.substr(0, dump.size() - 6) + "\r*0\r",
         ""},
        {"junk before",
         {.damage = Damage::JunkBefore, .command = 'Y', .junk = noise},
         0,
         noise + dump,
         ""},
        {"junk after",
         {.damage = Damage::JunkAfter, .command = 'Y', .junk = noise},
         0,
         dump + noise,
         ""},
        {"repeated", {.damage = Damage::Repeated, .command = 'Y'}, 0, dump + dump, ""},
        {"flipped", // the "8" of the first field's 268435456
         {.damage = Damage::Flipped, .command = 'Y', .at = 2, .pick = 0},
         0,
         "269" + dump.substr(3),
         ""},
        {"flipped, the position taken modulo the length",
         {.damage = Damage::Flipped, .command = 'Y', .at = dump.size() + 2, .pick = 0},
         0,
         "269" + dump.substr(3),
         ""},
        {"dropped",
         {.damage = Damage::Dropped, .command = 'Y', .at = 2},
         0,
         "26" + dump.substr(3),
         ""},
        {"cut", {.damage = Damage::Cut, .command = 'Y', .at = 12}, 0, dump.substr(0, 12), ""},
        {"cut, rest late",
         {.damage = Damage::CutRestLate, .command = 'Y', .at = 12, .seconds = 3.0},
         0,
         dump.substr(0, 12),
         dump.substr(12)},
        {"split",
         {.damage = Damage::Split, .command = 'Y', .count = 3, .seconds = 0.6},
         1.3,
         dump,
         ""},
        {"split past the time-out",
         {.damage = Damage::SplitPastTimeout, .command = 'Y', .at = 12, .seconds = 2.5},
         2.4,
         dump.substr(0, 12),
         dump.substr(12)},
        {"late", {.damage = Damage::Late, .command = 'Y', .seconds = 4.5}, 2.0, "", dump},
        {"lost", {.damage = Damage::Lost, .command = 'Y'}, 0, "", ""},
        {"another command's", {.damage = Damage::Lost, .command = 'T'}, 0, dump, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSerialPort line(clock);
        line.open();
        calsim::Calibrator fresh(dcSettings(), calsim::defaultState());
        FaultedLine faulted(fresh, line, LineFaults{{c.fault}, {}});
        line.write("Y\r");
        clock.advance(c.after);
        EXPECT_EQ(line.readWaiting(), c.expected);
        clock.advance(10.0);
        EXPECT_EQ(line.readWaiting(), c.laterExpected);
    }
}

TEST_F(FaultedLineTest, AFactorWhoseReplyIsLostIsSetAllTheSame) {
    FaultedLine line(model, port, LineFaults{{{.damage = Damage::Lost}}, {}});
    // Ten seconds are allowed so that a merely late reply would show up here.
    EXPECT_EQ(ask("P268000000", 10.0), "");
    EXPECT_EQ(model.state().fields.at("dc")[0], 268000000);
}

TEST_F(FaultedLineTest, AFaultStrikesTheNthReplyToItsCommandOnly) {
    FaultedLine line(model, port,
                     LineFaults{{{.damage = Damage::Lost, .command = 'Y', .nth = 2}}, {}});
    // The T in between does not count: the first Y is whole, the second is lost and the third is
    // whole again.
    EXPECT_EQ(ask("Y"), dump);
    EXPECT_NE(ask("T"), "");
    EXPECT_EQ(ask("Y"), "");
    EXPECT_EQ(ask("Y"), dump);
}

// One sender, one line: the reply to the next command comes after what is
// still coming of a late one, never before it.
TEST_F(FaultedLineTest, NoReplyOvertakesALateOne) {
    FaultedLine line(model, port,
                     LineFaults{{{.damage = Damage::CutRestLate,
                                  .command = 'T',
                                  .nth = 1,
                                  .at = 1,
                                  .seconds = 3.0}},
                                {}});
    const std::string identity =
        calsim::Calibrator(dcSettings(), calsim::defaultState()).handle("T").reply;
    EXPECT_EQ(ask("T"), identity.substr(0, 1));
    EXPECT_EQ(ask("T", 1.0), "");
    // The first T is asked at 0 s and its rest is due at 3.0 s. The second, also asked at 0 s, has
    // brought nothing by 1.0 s. The third is asked at 1.0 s and read at 3.5 s, when the rest and
    // both whole replies have come in order.
    EXPECT_EQ(ask("T", 2.5), identity.substr(1) + identity + identity);
}

// While the rest of a reply split past the time-out is on its way, the
// calibrator ignores the link's writing of the same command again: no reply
// of its own comes for it, and the writing after that is answered as ever.
// Another command written next is answered after the rest.
TEST_F(FaultedLineTest, ASplitPastTheTimeOutLeavesTheNextWritingOfItsCommandUnanswered) {
    const std::string identity =
        calsim::Calibrator(dcSettings(), calsim::defaultState()).handle("T").reply;
    struct Case {
        const char* next;
        std::string expected; // what arrives after the next writing
    };
    const Case cases[] = {{"Y", dump.substr(12)}, {"T", dump.substr(12) + identity}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        FakeSerialPort line(clock);
        line.open();
        calsim::Calibrator fresh(dcSettings(), calsim::defaultState());
        FaultedLine faulted(fresh, line,
                            LineFaults{{{.damage = Damage::SplitPastTimeout,
                                         .command = 'Y',
                                         .nth = 1,
                                         .at = 12,
                                         .seconds = 2.5}},
                                       {}});
        line.write("Y\r");
        clock.advance(2.1); // the link's first attempt ends
        EXPECT_EQ(line.readWaiting(), dump.substr(0, 12));
        line.write(std::string(c.next) + "\r");
        clock.advance(10.0);
        EXPECT_EQ(line.readWaiting(), c.expected);
        line.write("Y\r");
        EXPECT_EQ(line.readWaiting(), dump);
    }
}

// Two replies to one query altered the same way would be the calibrator's
// own answer: a byte is changed or dropped in the first reply to each command
// that a fault strikes, and the later ones come as they were sent.
TEST_F(FaultedLineTest, BytesAreAlteredInOneReplyToEachCommandAtMost) {
    const std::string identity =
        calsim::Calibrator(dcSettings(), calsim::defaultState()).handle("T").reply;
    FaultedLine line(model, port,
                     LineFaults{{{.damage = Damage::Flipped, .at = 2, .pick = 0},
                                 {.damage = Damage::Dropped, .command = 'Y', .nth = 2, .at = 2},
                                 {.damage = Damage::Repeated, .command = 'Y', .nth = 2}},
                                {}});
    EXPECT_EQ(ask("Y"), "269" + dump.substr(3));
    EXPECT_EQ(ask("Y"), dump + dump); // altered no more, damaged otherwise still
    std::string flippedIdentity = identity;
    flippedIdentity[2] = flippedByte(identity[2], 0);
    EXPECT_EQ(ask("T"), flippedIdentity); // another command
    EXPECT_EQ(ask("T"), identity);
    EXPECT_EQ(ask("Y"), dump);
}

TEST_F(FaultedLineTest, ThePortGoesFromTheNthWriteOn) {
    FaultedLine line(model, port, LineFaults{{}, {2, FakeSerialPort::Op::Read}});
    EXPECT_EQ(ask("Y"), dump);
    // Written directly instead of through ask(), so that EXPECT_THROW covers the read alone: the
    // second write itself still succeeds.
    port.write("Y\r");
    EXPECT_THROW(port.readWaiting(), RuntimeError);
}

// An input's kind numbers keep their meaning as damages are added: the first
// ten, the port gone at 10, then in the order they came the split past the
// time-out at 11, the byte flipped at 12 and dropped at 13, and so round
// again.
TEST(LineFaultKinds, KeepTheirNumbers) {
    struct Case {
        std::uint8_t kind;
        std::optional<Damage> damage; // none: the port gone
    };
    const Case cases[] = {{0, Damage::Nul},
                          {7, Damage::Split},
                          {8, Damage::Late},
                          {9, Damage::Lost},
                          {10, std::nullopt},
                          {11, Damage::SplitPastTimeout},
                          {12, Damage::Flipped},
                          {13, Damage::Dropped},
                          {14, Damage::Nul},
                          {24, std::nullopt},
                          {25, Damage::SplitPastTimeout}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // A fault's kind and its parameters (the port gone takes two).
        const std::vector<std::uint8_t> bytes =
            c.damage ? std::vector<std::uint8_t>{c.kind, 1, 0, 0, 0, 0, 0}
                     : std::vector<std::uint8_t>{c.kind, 0, 0};
        Input in(bytes.data(), bytes.size());
        const LineFaults decoded = decodeLineFaults(in, "Y");
        if (c.damage) {
            ASSERT_EQ(decoded.faults.size(), 1u);
            EXPECT_EQ(decoded.faults[0].damage, *c.damage);
            EXPECT_EQ(decoded.gone.fromWrite, 0);
        } else {
            EXPECT_TRUE(decoded.faults.empty());
            EXPECT_EQ(decoded.gone.fromWrite, 1);
        }
    }
}

// A flip always puts in another byte, a printable one, and mostly another
// digit for a digit, so that a changed number still reads.
TEST(FlippedByte, IsAnotherPrintableByteAndMostlyADigitForADigit) {
    for (int c = 0; c < 256; ++c) {
        for (int pick = 0; pick < 256; ++pick) {
            const auto b = static_cast<unsigned char>(
                flippedByte(static_cast<char>(c), static_cast<std::uint8_t>(pick)));
            ASSERT_NE(b, c) << c << " " << pick;
            ASSERT_TRUE(b >= 0x20 && b < 0x7F) << c << " " << pick;
            const bool digit = c >= '0' && c <= '9';
            if (digit && pick < 0xC0) {
                ASSERT_TRUE(b >= '0' && b <= '9') << c << " " << pick;
            }
        }
    }
    // Every other digit can come in: the pick runs through them.
    std::string from4;
    for (int pick = 0; pick < 9; ++pick)
        from4 += flippedByte('4', static_cast<std::uint8_t>(pick));
    EXPECT_EQ(from4, "567890123");
}

TEST(LineNoise, HasANoiseByteAndNeverTheTerminator) {
    for (const std::string junk : {"", "abc", "*0\r\n", "**0\r\n0\r\n", "x*0", "\x01*", "\xff"}) {
        SCOPED_TRACE(junk);
        const std::string noise = lineNoise(junk);
        EXPECT_EQ(noise.find("*0\r\n"), std::string::npos);
        EXPECT_EQ((noise + "*0\r\n").find("*0\r\n"), noise.size()); // no early end either
        EXPECT_TRUE(std::any_of(noise.begin(), noise.end(), [](char c) {
            // The cast makes bytes from 0x80 up compare as 128 to 255 even where char is signed.
            // CR and LF do not count as noise, so "" and "abc" must gain a byte.
            const auto b = static_cast<unsigned char>(c);
            return (b < 0x20 && b != '\r' && b != '\n') || b > 0x7E;
        }));
    }
    EXPECT_EQ(lineNoise("\x13 7"), "\x13 7"); // already noise: kept as it is
}

} // namespace
} // namespace caltrim::fuzz
