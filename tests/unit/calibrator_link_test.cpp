// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/calibrator_link.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "tests/unit/fake_serial_port.h"
#include "tests/unit/fake_window.h"
#include "tests/unit/raised_by.h"

namespace caltrim {
namespace {

using Pieces = FakeSerialPort::Pieces;

// Answers the n-th write with answers[n] (silence after the list).
FakeSerialPort::Responder answersInTurn(std::vector<Pieces> answers) {
    // The count sits behind a shared_ptr because the lambda is not mutable and the responder may
    // be copied: every copy then advances the same count, so a retry gets the next answer rather
    // than the first one again.
    auto count = std::make_shared<std::size_t>(0);
    return [answers = std::move(answers), count](const std::string&) {
        const std::size_t n = (*count)++;
        return n < answers.size() ? answers[n] : Pieces{};
    };
}

// One exchange of "Y": what the fake port sends after each write, and what must follow. `writes`
// is the number of attempts expected, since each attempt writes the command once, and `word` is
// the outcome that goes to the log.
struct LinkCase {
    const char* name;
    std::vector<Pieces> answers;
    bool crLfEndsReply;
    std::string reply;
    int writes;
    std::string word;
};

// Test lists name a case by its name rather than its bytes.
void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

class ExchangeCommand : public testing::TestWithParam<LinkCase> {};

// Checks all the traces of an exchange together: the returned text, the commands on the line, the
// log word and the use of the port.
TEST_P(ExchangeCommand, CollectsTheReplyAndLogsTheOutcome) {
    const LinkCase& c = GetParam();
    FakeClock clock;
    FakeSerialPort port(clock);
    port.responder = answersInTurn(c.answers);
    FakeWindow log;
    // Text already in the log shows that the link appends its word to the caller's line and does
    // not start a new one.
    log.log = "Reading = ";
    // The first rule turns the log word on; the second lets a bare CR LF end a reply that has no
    // `*0`.
    CalibratorLink link(port, clock, &log, LinkRules{true, c.crLfEndsReply});

    EXPECT_EQ(link.exchangeCommand("Y"), c.reply);
    // Each attempt must send the same command, closed by one CR. With `writes` at 5 the expected
    // list is "Y\r" five times.
    EXPECT_EQ(port.written, std::vector<std::string>(c.writes, "Y\r"));
    EXPECT_EQ(log.text(), "Reading = " + c.word + "\r");
    EXPECT_EQ(log.redraws, 1);
    // One open and one close whatever the number of attempts: retries happen within a single
    // opening of the port.
    EXPECT_EQ(port.opens, 1);
    EXPECT_EQ(port.closes, 1);
    EXPECT_FALSE(port.isOpen());
}

// The two answers that lack the `*0` terminator: nothing at all, and a line ended by CR LF alone.
// What the second one leads to depends on the link's CR LF rule.
const Pieces kSilent{};
const Pieces kCrLfOnly{{"1.0\r\n", 0.05}};

// Whether the link counts its last reply, after `exchanges` exchanges of "V"
// on a line that answers each write with the next of `answers`, as one whole
// reply read from its start.
bool lastReplyWholeAfter(const std::vector<Pieces>& answers, int exchanges) {
    FakeClock clock;
    FakeSerialPort port(clock);
    port.responder = answersInTurn(answers);
    CalibratorLink link(port, clock, nullptr, LinkRules{false, false});
    for (int i = 0; i < exchanges; ++i)
        link.exchangeCommand("V");
    return link.lastReplyWhole();
}

// A reply is whole when it ended at the first attempt and nothing replaced
// what was collected: an earlier attempt's text in front of the last one's,
// late characters in its place, or a silent attempt whose late reply could
// stand in front of it cannot be seen in free text itself.
TEST(ExchangeCommandWhole, TellsWhetherTheReplyEndedAtTheFirstAttempt) {
    const struct {
        const char* name;
        std::vector<Pieces> answers;
        bool whole;
    } cases[] = {
        {"one attempt", {{{"3.10 E367*0\r\n", 0.05}}}, true},
        {"cut, then the whole reply", {{{"3", 0.05}}, {{"3.10 E367*0\r\n", 0.05}}}, false},
        {"silent, then the whole reply", {Pieces{}, {{"3.10 E367*0\r\n", 0.05}}}, false},
        {"late characters replace the reply",
         {{{"A*0\r\n", 0.05}, {"XY", 0.15}}, {{"B*0\r\n", 0.05}}},
         false},
        {"a late whole reply replaces the one collected",
         {{{"A*0\r\n", 0.05}, {"C*0\r\n", 0.12}}},
         false},
        {"no reply at all", {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lastReplyWholeAfter(c.answers, 1), c.whole) << c.name;
}

// A cut or silent attempt may leave the rest or the late start of its reply
// on its way: the next exchange's reply is not whole, the one after it is
// judged on its own again.
TEST(ExchangeCommandWhole, ACutOrSilentAttemptTellsOnTheNextExchangeOnly) {
    const Pieces whole{{"3.10 E367*0\r\n", 0.05}};
    const struct {
        const char* name;
        std::vector<Pieces> answers;
        bool secondWhole;
        bool thirdWhole;
    } cases[] = {
        {"whole replies", {whole, whole, whole}, true, true},
        {"the first exchange silent",
         {Pieces{}, Pieces{}, Pieces{}, Pieces{}, Pieces{}, whole, whole},
         false,
         true},
        {"the first exchange retried after silence", {Pieces{}, whole, whole, whole}, false, true},
        {"the first exchange cut, its rest the second reply",
         {{{"3.10 E3", 0.05}}, whole, {{"67*0\r\n", 0.05}}, whole},
         false,
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lastReplyWholeAfter(c.answers, 2), c.secondWhole) << c.name;
        EXPECT_EQ(lastReplyWholeAfter(c.answers, 3), c.thirdWhole) << c.name;
    }
}

// Times are seconds after the write that the pieces answer. In the arrival-order case the `*0` at
// 1.4 s does not end the reply before its CR LF at 1.9 s. In the case past two seconds the pieces
// run from 1.95 to 2.25 s and still need just one write, so characters coming in keep an attempt
// alive. Text of failed attempts is kept: "1." and "10.2*0" give "1.10.2*0". The last attempt is
// stricter about CR LF: with the rule on, "1.0\r\n" is OK on the first write but NOT ACCEPTED on
// the fifth, while `*0` is OK there too.
INSTANTIATE_TEST_SUITE_P(
    Replies, ExchangeCommand,
    testing::Values(
        LinkCase{"WholeReply", {{{"10.2 K615*0\r\n", 0.05}}}, false, "10.2 K615*0\r\n", 1, "OK"},
        LinkCase{"FragmentsJoinedInArrivalOrder",
                 {{{"10.2 ", 0.05}, {"K615 ", 0.95}, {"ok*0", 1.4}, {"\r\n", 1.9}}},
                 false,
                 "10.2 K615 ok*0\r\n",
                 1,
                 "OK"},
        LinkCase{"FragmentsKeepComingPastTwoSeconds",
                 {{{"a", 1.95},
                   {"b", 2.0},
                   {"c", 2.05},
                   {"d", 2.1},
                   {"e", 2.15},
                   {"f", 2.2},
                   {"*0\r\n", 2.25}}},
                 false,
                 "abcdef*0\r\n",
                 1,
                 "OK"},
        LinkCase{"AnswerOnSecondWritingFollowsFirstPartialText",
                 {{{"1.", 0.05}}, {{"10.2*0\r\n", 0.3}}},
                 false,
                 "1.10.2*0\r\n",
                 2,
                 "OK"},
        LinkCase{"FiveSilentAttempts", {}, false, "", 5, "NOT ACCEPTED"},
        LinkCase{"NoTerminatorKeepsEverything",
                 {{{"ab", 0.05}}, {{"cd", 0.05}}, {{"ef", 0.05}}, {{"gh", 0.05}}, {{"ij", 0.05}}},
                 false,
                 "abcdefghij",
                 5,
                 "NOT ACCEPTED"},
        LinkCase{"TerminatorOnFifthAttempt",
                 {kSilent, kSilent, kSilent, kSilent, {{"7*0\r\n", 0.05}}},
                 false,
                 "7*0\r\n",
                 5,
                 "OK"},
        // Characters arriving in the wait after the terminator replace the
        // reply; the command is written again and the new reply appended.
        LinkCase{"LateCharactersReplaceTheReply",
                 {{{"A*0\r\n", 0.05}, {"XY", 0.15}}, {{"B*0\r\n", 0.05}}},
                 false,
                 "XYB*0\r\n",
                 2,
                 "OK"},
        LinkCase{"CrLfWithoutTerminatorRetries",
                 {kCrLfOnly, kCrLfOnly, kCrLfOnly, kCrLfOnly, kCrLfOnly},
                 false,
                 "1.0\r\n1.0\r\n1.0\r\n1.0\r\n1.0\r\n",
                 5,
                 "NOT ACCEPTED"},
        LinkCase{"CrLfEndsReplyWhenAllowed", {kCrLfOnly}, true, "1.0\r\n", 1, "OK"},
        LinkCase{"CrLfOnFifthAttemptIsNotAccepted",
                 {kSilent, kSilent, kSilent, kSilent, kCrLfOnly},
                 true,
                 "1.0\r\n",
                 5,
                 "NOT ACCEPTED"}),
    [](const testing::TestParamInfo<LinkCase>& param) { return std::string(param.param.name); });

TEST(ExchangeCommandTiming, SilentCalibratorTakesFiveTimeOutsOfJustOverTwoSeconds) {
    FakeClock clock;
    FakeSerialPort port(clock);
    std::vector<double> writeTimes;
    // The responder runs on each write, so these stamps mark the start of each attempt on the fake
    // clock.
    port.responder = [&](const std::string&) {
        writeTimes.push_back(clock.now());
        return Pieces{};
    };
    CalibratorLink link(port, clock, nullptr);
    const double start = clock.now();
    EXPECT_EQ(link.exchangeCommand("T"), "");
    const double total = clock.now() - start;
    // The bounds follow from the single attempts: five of more than 2.0 s exceed 10.0 s, and five
    // of less than 2.12 s stay under 10.6 s.
    EXPECT_GT(total, 10.0);
    EXPECT_LT(total, 10.6);
    ASSERT_EQ(writeTimes.size(), 5u);
    for (std::size_t i = 1; i < writeTimes.size(); ++i) {
        EXPECT_GT(writeTimes[i] - writeTimes[i - 1], 2.0);
        EXPECT_LT(writeTimes[i] - writeTimes[i - 1], 2.12);
    }
}

// A line that never stops sending: a character every 50 ms, for ever.
TEST(ExchangeCommandTiming, BabblingLineEndsEachAttemptFourSecondsAfterItsWrite) {
    FakeClock clock;
    FakeSerialPort port(clock);
    std::vector<double> writeTimes;
    port.responder = [&](const std::string&) {
        writeTimes.push_back(clock.now());
        Pieces noise;
        // The pieces run from 0 to 9.95 s after the write, well past the limit of one attempt, so
        // no attempt can end because the line fell silent.
        for (int i = 0; i < 200; ++i)
            noise.push_back({"#", 0.05 * i});
        return noise;
    };
    FakeWindow window;
    CalibratorLink link(port, clock, &window);
    const double start = clock.now();
    const std::string reply = link.exchangeCommand("Y");
    EXPECT_EQ(reply.find("*0"), std::string::npos);
    EXPECT_EQ(window.text(), "NOT ACCEPTED\r");
    ASSERT_EQ(writeTimes.size(), 5u);
    for (std::size_t i = 1; i < writeTimes.size(); ++i) {
        // Without the upper limit, an attempt that goes on while characters arrive would not end
        // on such a line. The two polls of slack allow for the limit being noticed only when the
        // link next looks at the clock.
        EXPECT_GE(writeTimes[i] - writeTimes[i - 1], kAttemptLimitSeconds);
        EXPECT_LT(writeTimes[i] - writeTimes[i - 1], kAttemptLimitSeconds + 2 * kPollSeconds);
    }
    EXPECT_LT(clock.now() - start, kMaxAttempts * (kAttemptLimitSeconds + 2 * kPollSeconds));
}

// The terminator must end the wait: the exchange takes little more than the 0.25 s that the reply
// needs, not the two seconds given to a silent line.
TEST(ExchangeCommandTiming, GoodReplyIsTakenAtTheFirstPollAfterItsTerminator) {
    FakeClock clock;
    FakeSerialPort port(clock);
    port.answer("T", "10.2*0\r\n", 0.25);
    CalibratorLink link(port, clock, nullptr);
    const double start = clock.now();
    link.exchangeCommand("T");
    const double took = clock.now() - start;
    EXPECT_GT(took, 0.25);
    EXPECT_LT(took, 0.25 + 2 * kPollSeconds + 0.02);
}

TEST(ExchangeCommandLog, WordGoesStraightAfterWhatTheCallerWrote) {
    FakeClock clock;
    FakeSerialPort port(clock);
    port.answerPrefix("", "1000*0\r\n", 0.05);
    FakeWindow log;
    log.log = "Firmware = 10.2\rGetting Frequency...";
    CalibratorLink link(port, clock, &log);
    link.exchangeCommand("X");
    link.exchangeCommand("X");
    // The first OK completes the caller's open line and its CR closes that line, so the second OK
    // stands on a line of its own. Each word brings one redraw.
    EXPECT_EQ(log.text(), "Firmware = 10.2\rGetting Frequency...OK\rOK\r");
    EXPECT_EQ(log.redraws, 2);

    // This link is given the window too, so it is the first rule, not a missing window, that keeps
    // it from logging. The reply is returned as before.
    CalibratorLink quiet(port, clock, &log, LinkRules{false, false});
    EXPECT_EQ(quiet.exchangeCommand("X"), "1000*0\r\n");
    EXPECT_EQ(log.text(), "Firmware = 10.2\rGetting Frequency...OK\rOK\r");
    EXPECT_EQ(log.redraws, 2);
}

TEST(ExchangeCommandLog, InputWaitingBeforeTheCommandIsDiscarded) {
    FakeClock clock;
    FakeSerialPort port(clock);
    // The stale text has a full terminator. If it were not thrown away before the write, the link
    // could take it for the answer to "T".
    port.deliver("stale*0\r\n");
    port.answer("T", "10.2*0\r\n", 0.05);
    CalibratorLink link(port, clock, nullptr);
    EXPECT_EQ(link.exchangeCommand("T"), "10.2*0\r\n");
    EXPECT_EQ(port.discards, 1);
}

class ExchangeCommandSerialError : public testing::TestWithParam<FakeSerialPort::Op> {};

// A port error ends the exchange at once, with neither OK nor NOT ACCEPTED in the log, and the
// exception reaches the caller with its message unchanged.
TEST_P(ExchangeCommandSerialError, PassesToTheCallerWithoutLogWordAndFreesThePort) {
    FakeClock clock;
    FakeSerialPort port(clock);
    port.answer("T", "10.2*0\r\n", 0.05);
    port.failOn(GetParam(), "Port failure");
    FakeWindow log;
    log.log = "Firmware = ";
    CalibratorLink link(port, clock, &log);
    EXPECT_EQ(raisedBy([&] { link.exchangeCommand("T"); }), "Port failure");
    EXPECT_EQ(log.text(), "Firmware = ");
    EXPECT_EQ(log.redraws, 0);
    EXPECT_FALSE(port.isOpen());
    // A failed open leaves nothing to close; after a failure in a later operation the port must be
    // closed exactly once.
    EXPECT_EQ(port.closes, GetParam() == FakeSerialPort::Op::Open ? 0 : 1);
    // At most one write shows that a port error is not retried, unlike a silent or cut reply.
    EXPECT_LE(port.written.size(), 1u);
}

std::string operationName(const testing::TestParamInfo<FakeSerialPort::Op>& info) {
    // Indexed by the value of the operation, so the order here must be that of
    // `FakeSerialPort::Op`.
    static const char* const names[] = {"Open", "Discard", "Write", "Waiting", "Read", "Close"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Operations, ExchangeCommandSerialError,
                         testing::Values(FakeSerialPort::Op::Open, FakeSerialPort::Op::Discard,
                                         FakeSerialPort::Op::Write, FakeSerialPort::Op::Waiting,
                                         FakeSerialPort::Op::Read),
                         operationName);

} // namespace
} // namespace caltrim
