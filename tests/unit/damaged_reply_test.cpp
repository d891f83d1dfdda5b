// SPDX-License-Identifier: GPL-3.0-or-later
// Replies damaged on the line, run against every K615/K819 family that reads
// a value from them: a factor dump, an identity or a frequency reply that has
// lost the calibrator's shape is a failed query, and no factor is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ac/ac_adjust.h"
#include "core/refused_reply.h"
#include "dc/dc_adjust.h"
#include "history/history.h"
#include "manual/readback.h"
#include "ohmsyn-power/ohmsyn_power_adjust.h"
#include "tests/unit/k615_run_fixture.h"

namespace caltrim {
namespace {

using Pieces = FakeSerialPort::Pieces;

constexpr long kUnity = 268435456;

// What the line does to one reply: the pieces each attempt of the damaged
// exchange gets (the last entry again for any later attempt).
struct Damage {
    const char* name;
    std::vector<Pieces> (*attempts)(const std::string& reply);
};

std::string firstHalf(const std::string& r) {
    return r.substr(0, r.size() / 2);
}

std::vector<Pieces> once(const std::string& text) {
    return {Pieces{{text}}};
}

// Line noise as a disturbed line brings it: runs of digits among other
// printable characters and bytes no reply holds, never CR or LF.
std::string lineNoise(std::size_t size) {
    static const char kNoise[] = "00000 12345\x01\x7f\xff"
                                 "9 A";
    std::string out;
    for (std::size_t i = 0; i < size; ++i)
        out += kNoise[i % (sizeof kNoise - 1)];
    return out;
}

const Damage kDamages[] = {
    {"cut, the rest never comes, the next attempt whole",
     [](const std::string& r) {
         return std::vector<Pieces>{{{firstHalf(r)}}, {{r}}};
     }},
    {"cut, the rest after the time-out",
     [](const std::string& r) {
         return std::vector<Pieces>{{{firstHalf(r)}, {r.substr(r.size() / 2), 3.0}}, {{r, 0.5}}};
     }},
    {"1 MB of line noise before a good reply",
     [](const std::string& r) { return once(lineNoise(1 << 20) + r); }},
    {"twice", [](const std::string& r) { return once(r + r); }},
    {"terminator lost", [](const std::string& r) { return once(r.substr(0, r.size() - 4)); }},
    {"junk after the terminator", [](const std::string& r) { return once(r + "5"); }},
    {"a point for the last digit",
     [](const std::string& r) {
         return once(std::string(r).replace(r.find_last_of("0123456789"), 1, "."));
     }},
    {"a NUL for a blank",
     [](const std::string& r) {
         std::string out = r;
         out[out.find(' ')] = '\0';
         return once(out);
     }},
    {"line ends without LF",
     [](const std::string& r) {
         std::string out;
         for (const char c : r.substr(0, r.size() - 4))
             if (c != '\n') out += c;
         return once(out + "*0\r\n");
     }},
};

// Answers `command`: its first exchange whole, every attempt of the second
// as `damage` does.
void damageSecond(FakeSerialPort& port, const std::string& command, const std::string& reply,
                  const Damage& damage) {
    answerSecondWith(port, command, reply, damage.attempts(reply));
}

class DamagedReplyTest : public K615RunFixture {
public:
    int runOhmsyn() { return runSyn(ohmsyn_power::kTrimOhmsyn); }
};

// One family's run on a damaged factor dump and what that family does with a
// failed dump.
struct Family {
    const char* name;
    std::function<void(DamagedReplyTest&)> writeRecord;
    std::string dump; // the undamaged reply
    std::function<int(DamagedReplyTest&)> run;
    const char* box; // "" when the family shows none
    // Damage that leaves a reply the protocol allows, or one that the whole
    // first reply confirms (the terminator lost on every attempt leaves
    // copies of its body): the run is the undamaged one.
    std::vector<std::string> harmless = {"terminator lost"};
};

std::vector<Family> adjustFamilies() {
    using T = DamagedReplyTest;
    const std::string acDump = acFactorDump({{1, kUnity}, {36 + 22 * 6, kUnity}});
    const std::string dcDump = factorDump({{1, kUnity}, {12, kUnity}, {23, 0}});
    return {
        {"AC zero (trim-ac)", [](T& t) { t.record("ACV", "0V", "1V", "0.0001V", "1kHz"); }, acDump,
         [](T& t) { return t.runAc(ac::kTrimAc); }, "Problem Detected"},
        // trim-ac3's link takes a reply ended by CR LF alone.
        {"AC gain (trim-ac3)",
         [](T& t) { t.record("ACV", "1V", "1V", "1.0001V", "1kHz"); },
         acDump,
         [](T& t) { return t.runAc(ac::kTrimAc3); },
         "Problem Detected",
         {"terminator lost", "a point for the last digit"}},
        // A one-line dump keeps its columns when its line ends lose the LF.
        {"DC zero",
         [](T& t) { t.record("DCV", "0.00000V", "10.0000V", "0.0001V"); },
         dcDump,
         [](T& t) { return t.runDc(); },
         "Problem Detected",
         {"terminator lost", "line ends without LF"}},
        {"DC gain",
         [](T& t) { t.record("DCV", "10V", "10V", "10.001V"); },
         dcDump,
         [](T& t) { return t.runDc(); },
         "Problem Detected",
         {"terminator lost", "line ends without LF"}},
        {"OHMSYN zero",
         [](T& t) { t.record("OHM", "0R", "100R", "0.01R"); },
         factorDump({{23, 5000}, {34, kUnity}}),
         [](T& t) { return t.runOhmsyn(); },
         "",
         {"terminator lost", "line ends without LF"}},
    };
}

// The reference runs: what the damaged runs must not become.
const std::vector<std::vector<std::string>> kUndamagedCommands = {
    {"Z12500", "P268462302"}, {"P268408615"}, {"Z1000"}, {"P268408615"}, {"Z4000", "Z4000"}};

TEST_F(DamagedReplyTest, UndamagedDumpsAreTakenByEveryFamily) {
    const auto& sent = kUndamagedCommands;
    const auto families = adjustFamilies();
    for (std::size_t i = 0; i < families.size(); ++i) {
        const Family& family = families[i];
        reset();
        family.writeRecord(*this);
        answerTheRest();
        port().answer("Y", family.dump);
        EXPECT_EQ(family.run(*this), 0) << family.name;
        const auto commands = factorCommands();
        EXPECT_EQ(commands, sent[i]) << family.name;
        EXPECT_EQ(window.log.find("Failed"), std::string::npos) << family.name << window.log;
    }
}

TEST_F(DamagedReplyTest, DamagedFactorDumpIsAFailedQueryInEveryFamily) {
    const auto families = adjustFamilies();
    for (std::size_t i = 0; i < families.size(); ++i) {
        const Family& family = families[i];
        for (const Damage& damage : kDamages) {
            const std::string what = std::string(family.name) + ", " + damage.name;
            reset();
            family.writeRecord(*this);
            answerTheRest();
            damageSecond(port(), "Y", family.dump, damage);
            EXPECT_EQ(family.run(*this), 0) << what;
            if (std::ranges::find(family.harmless, damage.name) != family.harmless.end()) {
                EXPECT_EQ(factorCommands(), kUndamagedCommands[i]) << what;
                continue;
            }
            EXPECT_TRUE(factorCommands().empty()) << what;
            EXPECT_NE(window.log.find("Getting Cal Factors..."), std::string::npos) << what;
            EXPECT_TRUE(window.log.ends_with("Failed\r" + std::string(kRestartingText)))
                << what << ": " << window.log;
            if (*family.box != '\0') {
                ASSERT_EQ(window.boxes.size(), 1u) << what;
                EXPECT_EQ(window.boxes[0].title, family.box) << what;
            } else {
                EXPECT_TRUE(window.boxes.empty()) << what;
            }
            EXPECT_EQ(readBack().restartFlag, -1) << what;
            // What the calibrator sent is kept for the lab to see.
            if (!window.refused.empty()) {
                EXPECT_TRUE(window.refused.back().starts_with("Y ")) << what;
            }
        }
    }
}

TEST_F(DamagedReplyTest, DamagedDumpLeavesFactorpeeksHostTextAlone) {
    const std::string dump = factorDump({{1, 10000120}});
    for (const Damage& damage : kDamages) {
        // CR alone ends its lines: the field at column 1 is whole. Copies of
        // the body without their end repeat the whole first reply.
        if (std::string(damage.name) == "line ends without LF" ||
            std::string(damage.name) == "terminator lost")
            continue;
        reset();
        HostRecord r = pointRecord("LCR", "1k", "", "host reading");
        writeHostRecord(r, recordFile);
        damageSecond(port(), "Y", dump, damage);
        CalibratorLink link(port(), clock, &window, LinkRules{.logWord = false});
        RunState state(window, link, clock);
        manual::ReadbackRun peek{state, recordFile, recordFile};
        try {
            manual::runReadback(peek, "res2");
        } catch (const ProgramExit& end) {
            EXPECT_EQ(end.code, 0) << damage.name;
        }
        const HostRecord back = readBack();
        EXPECT_EQ(back.resultText.bytes(), "left by the host    ") << damage.name;
        EXPECT_EQ(back.restartFlag, 0) << damage.name;
        EXPECT_EQ(window.log, "Reading from K615 Series...\r\r"
                              "Value = left by the host\r\rPassing value to Quillon...")
            << damage.name;
    }
    // The same reply undamaged is read back.
    reset();
    writeHostRecord(pointRecord("LCR", "1k", "", ""), recordFile);
    port().answer("Y", dump);
    CalibratorLink link(port(), clock, &window, LinkRules{.logWord = false});
    RunState state(window, link, clock);
    manual::ReadbackRun peek{state, recordFile, recordFile};
    EXPECT_THROW(manual::runReadback(peek, "res2"), ProgramExit);
    EXPECT_EQ(readBack().resultText.bytes(), "1.0000120k          ");
}

// The AC programs' identity and frequency replies: a damaged identity leaves
// the firmware unknown, a damaged frequency reply is no frequency.
TEST_F(DamagedReplyTest, DamagedIdentityOrFrequencyReplyIsNotRead) {
    const std::string cut = kDamages[0].name, late = kDamages[1].name, lost = kDamages[4].name,
                      point = kDamages[6].name, crOnly = kDamages[8].name;
    const struct {
        const ac::AcBuild* build;
        const char* command;
        std::string reply;
        // Damage to the free text before the value leaves the value as it
        // was: such a reply is read.
        std::vector<std::string> harmless;
    } queries[] = {
        {&ac::kTrimAc, "T", identityReply("10.2"), {cut, late, lost, point, crOnly}},
        {&ac::kTrimAc, "X", "FREQUENCY\r\n  1000\r\n*0\r\n", {lost}},
        // trim-ac3's link takes a reply ended by CR LF alone ("*." CR LF, too).
        {&ac::kTrimAc3, "%", "OPR AC3 FRQ 1000\r\n*0\r\n", {cut, late, lost, point, crOnly}},
    };
    for (const auto& q : queries) {
        for (const Damage& damage : kDamages) {
            if (std::ranges::find(q.harmless, damage.name) != q.harmless.end()) continue;
            const std::string what = std::string(q.command) + ", " + damage.name;
            reset();
            record("ACV", "1V", "1V", "1.0001V", "1kHz");
            damageSecond(port(), q.command, q.reply, damage);
            answerTheRest(q.command);
            port().answer("Y", acFactorDump({{1, kUnity}, {36 + 22 * 6, kUnity}}));
            EXPECT_EQ(runAc(*q.build), 0) << what;
            if (std::string(q.command) == "T") {
                // The frequency table, the zero slot and the dump's columns
                // depend on the firmware: the run asks nothing more.
                ASSERT_FALSE(window.boxes.empty()) << what;
                EXPECT_EQ(window.boxes[0].text, "Could not determine calibrator version!") << what;
                EXPECT_EQ(window.log.find("Firmware = "), std::string::npos) << what;
                EXPECT_EQ(window.log.find("Getting Frequency"), std::string::npos) << what;
                EXPECT_NE(window.log.find("Failed\r"), std::string::npos) << what;
            } else {
                EXPECT_EQ(window.log.rfind("\rUnable to determine frequency!\r\r", 0), 0u)
                    << what << ": " << window.log;
                EXPECT_EQ(readBack().restartFlag, -1) << what;
            }
            EXPECT_TRUE(factorCommands().empty()) << what;
        }
    }
}

// The start of the reply to a query's earlier writing, arriving just past the
// attempt's time-out with the rest lost, lands in front of the whole reply to
// the next writing. It shifts a dump's columns by whole fields, or puts a
// digit in front of a version, and the text still reads. The first reply to
// the same query, read whole, tells: what is read of the two must agree. A
// reply lost once, its next writing answered, is read as ever. When the first
// reply cannot be read, nothing confirms a reply that came after a silent
// attempt, and it is refused.
TEST_F(DamagedReplyTest, LateStartOfAnEarlierReplyInFrontIsRefused) {
    const std::string dcDump = factorDump({{1, kUnity}, {12, kUnity}, {23, 1000}});
    const std::string identity = identityReply("8.10");
    const struct {
        const char* name;
        const char* query;
        std::string reply;
        std::string head; // "" : the reply is lost once
        bool dc;
        std::vector<std::string> sent;
        std::string first = reply; // the reply to the first writing
        const char* why = kUnconfirmedJoined;
    } cases[] = {
        {"DC dump, 11 characters", "Y", dcDump, dcDump.substr(0, 11), true, {}},
        {"DC dump, lost once", "Y", dcDump, "", true, {"Z2000"}},
        {"identity, its first digit", "T", identity, "8", false, {}},
        {"identity, lost once", "T", identity, "", false, {"P268408615"}},
        {"identity, its first digit after an unreadable first reply",
         "T",
         identity,
         "8",
         false,
         {},
         identity + identity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.dc)
            record("DCV", "0.00000V", "10.0000V", "0.0001V");
        else
            record("ACV", "1V", "1V", "1.0001V", "1kHz");
        answerTheRest(c.query);
        if (!c.dc) port().answer("Y", acFactorDump({{1, kUnity}, {36 + 22 * 6, kUnity}}));
        port().responder = [&c, writes = 0](const std::string& command) mutable -> Pieces {
            if (command != c.query) return {};
            ++writes;
            if (writes == 1) return {{c.first}};
            if (writes > 2) return {{c.reply, 0.2}};
            if (c.head.empty()) return {};
            return {{c.head, 2.125}};
        };
        EXPECT_EQ(c.dc ? runDc() : runAc(ac::kTrimAc), 0);
        EXPECT_EQ(factorCommands(), c.sent);
        // Where the late start falls against the attempt's end decides
        // whether the link already sees a join; the identity's does not.
        if (c.sent.empty()) {
            ASSERT_EQ(window.refused.size(), 1u);
            if (!c.dc) {
                EXPECT_TRUE(window.refused[0].ends_with("(" + std::string(c.why) + ")"))
                    << window.refused[0];
            }
        }
    }
}

// One digit changed in a reply that is otherwise whole leaves no trace but
// the earlier reply to the same query: when that one cannot be read (noise in
// it), nothing checks the later one, and nothing is read or sent.
TEST_F(DamagedReplyTest, AWholeReplyWithoutAnEarlierOneToCheckItIsNotRead) {
    const auto families = adjustFamilies();
    for (const Family& family : families) {
        for (const bool changed : {true, false}) {
            SCOPED_TRACE(std::string(family.name) + (changed ? ", a digit changed" : ""));
            reset();
            family.writeRecord(*this);
            answerTheRest();
            std::string second = family.dump;
            if (changed) second[second.find('6')] = '5';
            port().responder = [&, writes = 0](const std::string& command) mutable -> Pieces {
                if (command != "Y") return {};
                if (writes++ == 0) return {{"\x01" + family.dump}};
                return {{second}};
            };
            EXPECT_EQ(family.run(*this), 0);
            EXPECT_TRUE(factorCommands().empty()) << window.log;
            ASSERT_EQ(window.refused.size(), 1u);
            EXPECT_TRUE(window.refused[0].ends_with("(" + std::string(kNoEarlierToCheck) + ")"))
                << window.refused[0];
        }
    }
}

// A refused reply is kept where a lab can see what its calibrator sent: the
// transcript (through the window) and the history, escaped and cut short.
TEST_F(DamagedReplyTest, RefusedRepliesAreKeptEscapedAndCut) {
    record("DCV", "0.00000V", "10.0000V", "0.0001V");
    answerTheRest();
    port().answer("Y", "ERR: NO SUCH FACTOR\r\n*0\r\n");
    EXPECT_EQ(runDc(), 0);
    EXPECT_EQ(window.refused,
              std::vector<std::string>{"Y ERR: NO SUCH FACTOR\\r\\n*0\\r\\n (a field it "
                                       "uses lies beyond its end)"});

    const struct {
        std::string reply;
        bool joined;
        const char* why;
    } cases[] = {
        {lineNoise(1 << 20) + "*0\r\n", false, "a byte no calibrator sends"},
        {"  1000000", false, "no reply end"},
        {"  1000000*0\r\n*0\r\n", false, "\"*0\" before its end"},
        {"  1000000*0\r\n", true, kUnconfirmedJoined},
        {"", false, "no reply"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusalReason(c.reply, c.joined, ReplyEnd::Terminator, "fields"), c.why);
        History history;
        FakeWindow seen;
        noteRefusedReply(&history, seen, "Y", c.reply, c.why);
        if (c.reply.empty()) {
            // No reply is no refused reply: the exchange's outcome tells.
            EXPECT_TRUE(seen.refused.empty());
            continue;
        }
        ASSERT_EQ(seen.refused.size(), 1u);
        EXPECT_LE(seen.refused[0].size(), 1100u);
        EXPECT_NE(history.line(0).find("\"key\":\"refusedReply\",\"value\":\"Y -> "),
                  std::string::npos)
            << history.line(0);
    }
    EXPECT_NE(shownReply(lineNoise(1 << 20)).find("\\x01"), std::string::npos);
    EXPECT_TRUE(shownReply(lineNoise(1 << 20)).ends_with("... (1048576 bytes)"));
}

// "8" cut from the identity, then the whole "8.10 ..." on the next attempt,
// reads as version "88.1": a joined identity is no version, and nothing is
// read or sent.
TEST_F(DamagedReplyTest, IdentityJoinedFromTwoAttemptsIsNoVersion) {
    record("ACV", "1V", "1V", "1.0001V", "1kHz");
    int identities = 0;
    port().responder = [&](const std::string& command) {
        if (command != "T") return FakeSerialPort::Pieces{};
        return FakeSerialPort::Pieces{{identities++ == 1 ? "8" : identityReply("8.10")}};
    };
    EXPECT_EQ(runAc(ac::kTrimAc), 0);
    ASSERT_FALSE(window.boxes.empty());
    EXPECT_EQ(window.boxes[0].text, "Could not determine calibrator version!");
    EXPECT_EQ(window.log.find("Getting Frequency"), std::string::npos) << window.log;
    EXPECT_TRUE(factorCommands().empty());
}

// A whole identity too short to carry a version is the documented road: the
// firmware reads 0 and the run goes on with the tables of the oldest
// calibrators.
TEST_F(DamagedReplyTest, ShortWholeIdentityRunsOnAtFirmwareZero) {
    record("ACV", "1V", "1V", "1.0001V", "1kHz");
    port().answer("T", "K615\r\n*0\r\n");
    answerTheRest("T");
    port().answer("Y", acFactorDump({{1, kUnity}, {58 + 22 * 6, kUnity}}, 58));
    EXPECT_EQ(runAc(ac::kTrimAc), 0);
    ASSERT_FALSE(window.boxes.empty());
    EXPECT_EQ(window.boxes[0].text, "Could not determine calibrator version!");
    EXPECT_NE(window.log.find("Getting Frequency"), std::string::npos) << window.log;
    EXPECT_NE(window.log.find("Getting Cal Factors...OK\rOK\r"), std::string::npos) << window.log;
}

} // namespace
} // namespace caltrim
