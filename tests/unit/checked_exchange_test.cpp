// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/checked_exchange.h"

#include <gtest/gtest.h>

#include "tests/unit/fake_serial_port.h"
#include "tests/unit/fake_window.h"

namespace caltrim {
namespace {

using Pieces = FakeSerialPort::Pieces;

// Runs one checked command against a fake port and operator window. The responder holds `this` and
// `events` refers into `op`, so a fixture has to stay where it was built; the tests make each one
// as a local.
struct Fixture {
    FakeClock clock;
    FakeSerialPort port{clock};
    FakeWindow op;
    // Port writes go into the window's own event list, which puts writes, cursor changes and boxes
    // in one sequence whose order can be compared.
    std::vector<std::string>& events = op.events;

    Fixture() {
        port.responder = [this](const std::string& command) {
            events.push_back("write " + command);
            // `reply` is read at each write, so a test can set it after construction and every
            // attempt gets the same text. An empty one stands for silence.
            return reply.empty() ? Pieces{} : Pieces{{reply, 0.05}};
        };
    }
    std::string run(const std::string& command, const CheckedRules& rules) {
        return exchangeCheckedCommand(port, clock, op, command, rules);
    }
    std::string reply;
};

// The outcome of one reply under each of the two success tests: the reply is the acknowledgement
// and nothing else, or it has the acknowledgement somewhere in it.
struct AcceptCase {
    const char* reply;
    bool exactAccepts;
    bool anywhereAccepts;
};

TEST(CheckedExchange, BoxOnlyWhenTheReplyFailsTheProgramsSuccessTest) {
    // "E12 Value out of range\r\n*0\r\n" is the row that separates the two tests: the calibrator
    // finished its reply, but with an error in front.
    const AcceptCase cases[] = {
        {"*0\r\n", true, true},    {"E12 Value out of range\r\n*0\r\n", false, true},
        {"junk", false, false},    {"", false, false},
        {"1.0\r\n", false, false},
    };
    const std::pair<const char*, CheckedRules> programs[] = {
        {"keyin", keyinCheckedRules()},
        {"tester adjust", testerAdjustCheckedRules()},
        {"tester keyin", testerKeyinCheckedRules()},
    };
    for (const auto& c : cases) {
        for (const auto& [name, rules] : programs) {
            Fixture f;
            f.reply = c.reply;
            // The expected column is picked by the rules' own success test, so a set of rules
            // added to `programs` needs no expectations of its own.
            const bool exact = rules.success == CheckedRules::Success::ExactAcknowledgement;
            const bool accepted = exact ? c.exactAccepts : c.anywhereAccepts;
            const std::string got = f.run("Z12", rules);
            const std::string what = std::string(name) + " / " + c.reply;
            EXPECT_EQ(f.op.boxes.size(), accepted ? 0u : 1u) << what;
            // The caller's check on the returned text must agree with the decision that brought up
            // the box.
            EXPECT_EQ(checkedReplyAccepted(got, rules), accepted) << what;
            // Any complete reply ends the attempts at once; the rest try five times.
            const bool complete = std::string(c.reply).ends_with("*0\r\n");
            EXPECT_EQ(f.port.written.size(), complete ? 1u : 5u) << what;
            EXPECT_EQ(f.port.opens, 1) << what;
            EXPECT_EQ(f.port.closes, 1) << what;
            // Incomplete replies are left out because the attempts add up: "junk" comes back five
            // times over.
            if (complete) {
                EXPECT_EQ(got, c.reply) << what;
            }
        }
    }
}

TEST(CheckedExchange, KeyinBoxNamesTheTrimmedCommandAndReply) {
    Fixture f;
    f.reply = "  E12 Value out of range\r\n*0\r\n";
    // Trimming is for the box alone. The command goes out with its spaces and the reply is
    // returned with its leading ones; in the box just the spaces go, while the final CR LF of the
    // reply stays.
    EXPECT_EQ(f.run(" P268435456 ", keyinCheckedRules()), f.reply);
    ASSERT_EQ(f.op.boxes.size(), 1u);
    EXPECT_EQ(f.port.written, std::vector<std::string>{" P268435456 \r"});
    const auto& box = f.op.boxes[0];
    EXPECT_EQ(box.text, "The K615 Series was not successfully adjusted - \r\r"
                        "Command 'P268435456' produced the following errors :\r\r"
                        "E12 Value out of range\r\n*0\r\n\r\r"
                        "Please check the value and try again\r"
                        "or click Cancel to abort.\r");
    EXPECT_EQ(box.title, "K615 Series Not Adjusted");
    EXPECT_EQ(box.icon, BoxIcon::Exclamation);
    EXPECT_EQ(box.buttons, BoxButtons::OK);
}

TEST(CheckedExchange, TesterBoxesShowTheReplyUnderErrors) {
    const std::string tail =
        "\r\rPlease check the value and try again\ror click Cancel to abort.\r";
    {
        Fixture f;
        f.reply = " Bad value ";
        f.run("Z1.23", testerAdjustCheckedRules());
        ASSERT_EQ(f.op.boxes.size(), 1u);
        // Five attempts collect " Bad value " five times. The space that ends one copy and the one
        // that starts the next give the double spaces, and trimming removes the outer two.
        EXPECT_EQ(f.op.boxes[0].text, "The E367 was not successfully adjusted - \r\rError(s) = \r"
                                      "Bad value  Bad value  Bad value  Bad value  Bad value" +
                                          tail);
        EXPECT_EQ(f.op.boxes[0].title, "E367 Not Adjusted");
        EXPECT_EQ(f.op.boxes[0].icon, BoxIcon::Exclamation);
        EXPECT_EQ(f.op.boxes[0].buttons, BoxButtons::OK);
    }
    {
        Fixture f;
        f.reply = "";
        f.run("Z51200", testerKeyinCheckedRules());
        ASSERT_EQ(f.op.boxes.size(), 1u);
        EXPECT_EQ(f.op.boxes[0].text,
                  "The K615 Series was not successfully adjusted - \r\rError(s) = \r" + tail);
        EXPECT_EQ(f.op.boxes[0].title, "K615 Series Not Adjusted");
    }
}

TEST(CheckedExchange, HourglassCoversTheExchangeAndTheBox) {
    Fixture f;
    f.reply = "E5\r\n*0\r\n";
    f.run("P1", keyinCheckedRules());
    // The cursor is restored only after the box, so the hourglass lasts through both the exchange
    // and the message.
    EXPECT_EQ(f.events,
              (std::vector<std::string>{"cursor wait", "write P1", "box K615 Series Not Adjusted",
                                        "cursor default"}));
    EXPECT_FALSE(f.port.isOpen());

    Fixture tester;
    tester.reply = "nothing";
    tester.run("Z1", testerAdjustCheckedRules());
    // Under these rules the cursor is not touched, and the box waits until all five attempts have
    // failed.
    EXPECT_EQ(tester.events,
              (std::vector<std::string>{"write Z1", "write Z1", "write Z1", "write Z1", "write Z1",
                                        "box E367 Not Adjusted"}));
}

TEST(CheckedExchange, SilentCalibratorGivesEmptyReplyAfterFiveAttempts) {
    Fixture f;
    const double start = f.clock.now();
    EXPECT_EQ(f.run("P1", keyinCheckedRules()), "");
    EXPECT_GT(f.clock.now() - start, 10.0);
    EXPECT_EQ(f.port.written.size(), 5u);
    ASSERT_EQ(f.op.boxes.size(), 1u);
    // Two CRs before the reply and two after it meet when the reply is empty, which makes the four
    // in a row.
    EXPECT_NE(f.op.boxes[0].text.find("errors :\r\r\r\rPlease"), std::string::npos);
}

TEST(CheckedExchange, UnusablePortNeverRaisesAndDoesNotWait) {
    Fixture f;
    f.reply = "*0\r\n";
    f.port.failOn(FakeSerialPort::Op::Open, "Port not found");
    const double start = f.clock.now();
    // A value that the exchange does not return, so the check below proves that the empty reply
    // was really assigned.
    std::string got = "unset";
    EXPECT_NO_THROW(got = f.run("P1", keyinCheckedRules()));
    EXPECT_EQ(got, "");
    // A port that cannot be opened ends the command without the two-second waits of a silent line,
    // and nothing is written. The operator still gets the box.
    EXPECT_LT(f.clock.now() - start, 1.0);
    EXPECT_TRUE(f.port.written.empty());
    EXPECT_EQ(f.events, (std::vector<std::string>{"cursor wait", "box K615 Series Not Adjusted",
                                                  "cursor default"}));
    EXPECT_NE(f.op.boxes[0].text.find("errors :\r\r\r\rPlease"), std::string::npos);
}

TEST(CheckedExchange, PortFailingMidExchangeIsPassedOver) {
    Fixture f;
    f.reply = "*0\r\n";
    f.port.failOn(FakeSerialPort::Op::Read, "Read failure");
    std::string got = "unset";
    EXPECT_NO_THROW(got = f.run("P1", keyinCheckedRules()));
    EXPECT_EQ(got, "");
    // A failed read costs one attempt, not the whole exchange: the command is written all five
    // times and then reported as an empty reply. The plain link passes the same error to its
    // caller after one write.
    EXPECT_EQ(f.port.written.size(), 5u);
    EXPECT_FALSE(f.port.isOpen());
    EXPECT_EQ(f.op.boxes.size(), 1u);
}

} // namespace
} // namespace caltrim
