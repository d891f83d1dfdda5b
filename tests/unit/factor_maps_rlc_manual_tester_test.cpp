// SPDX-License-Identifier: GPL-3.0-or-later
// The factor maps of the rlc, manual, tester and dmm families: history runs
// built here against the events the report gets from them, and the refusal
// notes the programs leave.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "adjust_run_fixture.h"
#include "dmm/dmm_factors.h"
#include "fake_entry_window.h"
#include "history/history.h"
#include "history/range_name.h"
#include "manual/keyin.h"
#include "manual/manual_factors.h"
#include "rlc/rlc_adjust.h"
#include "rlc/rlc_factors.h"
#include "tester/tester_common.h"
#include "tester/tester_factors.h"

namespace caltrim {
namespace {

using Outcome = FactorOutcome;

// One command as the history holds it.
HistoryRun::Command sent(const std::string& command, const std::string& outcome = "OK") {
    return {command, outcome, outcome == "OK" ? "*0\r\n" : "", 1};
}

struct RunText {
    std::string program;
    std::optional<std::string> nominal; // none: no test point
    std::vector<HistoryRun::Command> commands;
    std::vector<std::pair<std::string, std::string>> notes = {};
    std::vector<HistoryRun::Factors> factorsBefore = {};

    HistoryRun history() const {
        HistoryRun run;
        run.program = program;
        if (nominal) {
            run.testPoint.emplace();
            run.testPoint->functionCode = "OHMS";
            run.testPoint->nominal = *nominal;
        }
        run.commands = commands;
        run.notes = notes;
        run.factorsBefore = factorsBefore;
        // The run ended as a run does, with its verdict for the host.
        run.verdict = HistoryRun::Verdict{};
        return run;
    }
};

struct Expected {
    std::string name;
    Outcome outcome;
    std::optional<double> found, left;
    std::string command;
};

std::vector<FactorEvent> eventsOf(const HistoryRun& run) {
    for (auto map :
         {rlc::factorEvents, manual::factorEvents, tester::factorEvents, dmm::factorEvents}) {
        if (auto events = map(run); !events.empty()) return events;
    }
    return {};
}

void expectEvents(const RunText& run, const std::vector<Expected>& expected) {
    const std::vector<FactorEvent> events = eventsOf(run.history());
    const std::string where = run.program + " " + run.nominal.value_or("(no point)");
    ASSERT_EQ(events.size(), expected.size()) << where;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const FactorEvent& e = events[i];
        const Expected& x = expected[i];
        EXPECT_EQ(e.factor.name, x.name) << where;
        EXPECT_EQ(e.factor.kind, FactorKind::Count) << where;
        EXPECT_EQ(e.outcome, x.outcome) << where << " " << x.name;
        EXPECT_EQ(e.found, x.found) << where << " " << x.name;
        EXPECT_EQ(e.left, x.left) << where << " " << x.name;
        EXPECT_EQ(e.command, x.command) << where << " " << x.name;
    }
}

const std::pair<std::string, std::string> kRefusedBand{"refused",
                                                       "band exceeded: >40% From Nominal"};
const std::pair<std::string, std::string> kRefusedValue{"refused",
                                                        "value out of range: Value Out of Range"};

TEST(FactorMaps, RlcBuildsNameTheRowAndLetterOfEachCommand) {
    struct Case {
        RunText run;
        std::vector<Expected> events;
    };
    const Case cases[] = {
        {{"trim-2t", "1k", {sent("P10000119")}},
         {{"2-wire <5k P", Outcome::Adjusted, {}, 10000119, "P10000119"}}},
        // The transfer point copies the two-wire factor into the four-wire one.
        {{"trim-2t", "100k", {sent("P10000100"), sent("N10000100")}},
         {{"2-wire <500k P", Outcome::Adjusted, {}, 10000100, "P10000100"},
          {"4-wire <500k N", Outcome::Adjusted, {}, 10000100, "N10000100"}}},
        // An x3 point: "Z", but not on the build without x3 points.
        {{"trim-2t-b", "30", {sent("Z30001000")}},
         {{"2-wire <50 Z", Outcome::Adjusted, {}, 30001000, "Z30001000"}}},
        {{"trim-2t-a", "30", {sent("P30001000")}},
         {{"2-wire <50 P", Outcome::Adjusted, {}, 30001000, "P30001000"}}},
        {{"trim-4t", "1M", {sent("N10000119")}},
         {{"4-wire <5M N", Outcome::Adjusted, {}, 10000119, "N10000119"}}},
        {{"trim-farad", "1u", {sent("P10001199")}},
         {{"capacitance <5u P", Outcome::Adjusted, {}, 10001199, "P10001199"}}},
        {{"trim-henry", "10m", {sent("P10002000")}},
         {{"inductance <15m P", Outcome::Adjusted, {}, 10002000, "P10002000"}}},
        {{"trim-thermo", "-50", {sent("P-4998000")}},
         {{"PRT <-10 P", Outcome::Adjusted, {}, -4998000, "P-4998000"}}},
        {{"trim-thermo", "200", {sent("P20001000")}},
         {{"PRT >=100 P", Outcome::Adjusted, {}, 20001000, "P20001000"}}},
        // The transfer not accepted after an accepted two-wire factor.
        {{"trim-2t", "100k", {sent("P10000100"), sent("N10000100", "NOT ACCEPTED")}},
         {{"2-wire <500k P", Outcome::Adjusted, {}, 10000100, "P10000100"},
          {"4-wire <500k N", Outcome::Failed, {}, {}, "N10000100"}}},
        {{"trim-4t", "1M", {sent("N10000119", "PORT ERROR")}},
         {{"4-wire <5M N", Outcome::Failed, {}, {}, "N10000119"}}},
        // Nothing sent: refused with the note, failed without; the target
        // follows the build's rule for x3 points.
        {{"trim-2t", "1k", {}, {kRefusedBand}}, {{"2-wire <5k P", Outcome::Refused, {}, {}, ""}}},
        {{"trim-2t", "30", {}}, {{"2-wire <50 Z", Outcome::Failed, {}, {}, ""}}},
        {{"trim-2t-a", "30", {}}, {{"2-wire <50 P", Outcome::Failed, {}, {}, ""}}},
        {{"trim-farad", "1u", {}, {kRefusedBand}},
         {{"capacitance <5u P", Outcome::Refused, {}, {}, ""}}},
        // No test point, a nominal beyond the table, another family's run.
        {{"trim-2t", std::nullopt, {}}, {}},
        {{"trim-2t-a", "1000.12M", {}}, {}},
        {{"trim-dc", "1k", {sent("P10000119")}}, {}},
    };
    for (const Case& c : cases)
        expectEvents(c.run, c.events);
}

TEST(FactorMaps, ManualKeyinSendsTheFactorAndFactorpeekReadsIt) {
    struct Case {
        RunText run;
        std::vector<Expected> events;
    };
    const Case cases[] = {
        {{"trim-keyin", "10mH", {sent("P10023000")}},
         {{"inductance <15m P", Outcome::Adjusted, {}, 10023000, "P10023000"}}},
        {{"trim-keyin", "100nF", {sent("P9995000", "NOT ACCEPTED")}},
         {{"capacitance <500n P", Outcome::Failed, {}, {}, "P9995000"}}},
        {{"trim-keyin", "-100C", {sent("P-9995000")}},
         {{"PRT <-50 P", Outcome::Adjusted, {}, -9995000, "P-9995000"}}},
        // A unit without a table: the typed number is sent as a decimal.
        {{"trim-keyin", "10mOhm", {sent("P10.5")}},
         {{"units mOhm P", Outcome::Adjusted, {}, 10.5, "P10.5"}}},
        // Refused entries, then one accepted: the accepted one counts.
        {{"trim-keyin", "10mH", {sent("P10023000")}, {kRefusedValue}},
         {{"inductance <15m P", Outcome::Adjusted, {}, 10023000, "P10023000"}}},
        {{"trim-keyin", "10mH", {}, {kRefusedValue, kRefusedValue}},
         {{"inductance <15m P", Outcome::Refused, {}, {}, ""}}},
        // The operator gave up.
        {{"trim-keyin", "10mH", {}}, {{"inductance <15m P", Outcome::Failed, {}, {}, ""}}},
        {{"trim-keyin", "50H", {}}, {}},
        {{"trim-keyin", "1x5mH", {}}, {}},
        // factorpeek: the keyword's field, named by its table.
        {{"factorpeek", "1k", {sent("Y"), sent("Y")}, {}, {{0, {{"res2", 10000120}}}}},
         {{"2-wire <5k P", Outcome::Read, 10000120, {}, ""}}},
        {{"factorpeek", "100", {sent("Y"), sent("Y")}, {}, {{0, {{"RES3", 1000012}}}}},
         {{"2-wire <500 Z", Outcome::Read, 1000012, {}, ""}}},
        {{"factorpeek", "1M", {sent("Y"), sent("Y")}, {}, {{0, {{"res4", 1000012}}}}},
         {{"4-wire <5M N", Outcome::Read, 1000012, {}, ""}}},
        {{"factorpeek", "1k", {sent("Y"), sent("Y")}, {}, {{0, {{"Volts", 123}}}}},
         {{"volts at 1k", Outcome::Read, 123, {}, ""}}},
        // No dump of the calibrator's shape: nothing was read.
        {{"factorpeek", "1k", {sent("Y"), sent("Y"), sent("Y")}}, {}},
    };
    for (const Case& c : cases)
        expectEvents(c.run, c.events);
}

TEST(FactorMaps, TesterSlotsComeFromTheStoredNoteOrTheCommandPrefix) {
    const std::pair<std::string, std::string> stored42{"stored", "slot 42 = 51200"};
    struct Case {
        RunText run;
        std::vector<Expected> events;
    };
    const Case cases[] = {
        {{"ietrim", "0.05", {sent("V"), sent("Z51200")}, {stored42}},
         {{"slot 42", Outcome::Adjusted, {}, 51200, "Z51200"}}},
        {{"ietrim", "0.05", {sent("V"), sent("Z51200", "NOT ACCEPTED")}, {stored42}},
         {{"slot 42", Outcome::Failed, {}, {}, "Z51200"}}},
        // The continuity current's prefixes name their slots; a typed text
        // that is no number leaves the factor unknown.
        {{"ietrim", "", {sent("V"), sent("F80/R16/Z-12")}},
         {{"slot 136", Outcome::Adjusted, {}, -12, "F80/R16/Z-12"}}},
        {{"ietrim", "", {sent("V"), sent("F80/R15/Z 1e3")}},
         {{"slot 135", Outcome::Adjusted, {}, {}, "F80/R15/Z 1e3"}}},
        // "Z" without the note: the slot cannot be told.
        {{"ietrim", "0.05", {sent("V"), sent("Z51200")}}, {}},
        {{"ietrim", "", {sent("V"), sent("U")}}, {}},
        {{"ietrim-keyin", "100 Ohm", {sent("V"), sent("Z100020000")}},
         {{"resistance 100 Ohm", Outcome::Adjusted, {}, 100020000, "Z100020000"}}},
        {{"ietrim-keyin", "100 Ohm", {sent("V")}, {kRefusedValue}},
         {{"resistance 100 Ohm", Outcome::Refused, {}, {}, ""}}},
        {{"ietrim-keyin", "100 Ohm", {sent("V")}},
         {{"resistance 100 Ohm", Outcome::Failed, {}, {}, ""}}},
        {{"iepeek", "", {sent("V"), sent("T"), sent("T")}}, {}},
        {{"gpibmeter", "1.00000V", {}}, {}},
    };
    for (const Case& c : cases)
        expectEvents(c.run, c.events);
}

TEST(FactorMaps, EveryProgramOfTheseFamiliesIsKnownByItsOwn) {
    struct Case {
        const char* program;
        int family; // 0 rlc, 1 manual, 2 tester, 3 dmm, -1 none
    };
    const Case cases[] = {
        {"trim-2t", 0},    {"trim-2t-b", 0},  {"trim-2t-a", 0},    {"trim-4t", 0},
        {"trim-farad", 0}, {"trim-henry", 0}, {"trim-thermo", 0},  {"trim-keyin", 1},
        {"factorpeek", 1}, {"ietrim", 2},     {"ietrim-keyin", 2}, {"iepeek", 2},
        {"gpibmeter", 3},  {"trim-dc", -1},   {"extctrl", -1},     {"", -1},
    };
    for (const Case& c : cases) {
        const bool known[] = {rlc::knowsProgram(c.program), manual::knowsProgram(c.program),
                              tester::knowsProgram(c.program), dmm::knowsProgram(c.program)};
        for (int f = 0; f < 4; ++f)
            EXPECT_EQ(known[f], f == c.family) << c.program << " family " << f;
    }
}

TEST(FactorMaps, RangeLimitsAreWrittenWithPrefixes) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {{0.05, "50m"},    {5, "5"},           {5000, "5k"},     {5e9, "5G"},
                          {1.5e-8, "15n"},  {5e-4, "500u"},     {-10, "-10"},     {0, "0"},
                          {999999.9, "1M"}, {1e-300, "1e-300"}, {1e300, "1e+300"}};
    for (const Case& c : cases)
        EXPECT_EQ(prefixedNumber(c.value), c.text) << c.value;
}

// The refusal notes, as the programs leave them in the history.

std::string notesOf(const History& history) {
    const std::string line = history.line(0);
    const auto at = line.find("\"notes\":");
    return at == std::string::npos ? line : line.substr(at, line.find(']', at) + 1 - at);
}

class RlcKeyinRefusalNoteTest : public AdjustRunFixture {};

TEST_F(RlcKeyinRefusalNoteTest, RlcReadingOutsideTheBandIsABandRefusal) {
    struct Case {
        const rlc::RlcBuild* build;
        const char* nominal;
        const char* reading;
        const char* notes;
    };
    const char* refused =
        R"("notes":[{"key":"refused","value":"band exceeded: >40% From Nominal"}])";
    const Case cases[] = {
        {&rlc::kTrim2t, "1k", "0.4k", refused},
        {&rlc::kTrimFarad, "1u", "1.7u", refused},
        {&rlc::kTrim2t, "1k", "1.000012k", R"("notes":[])"},
    };
    for (const Case& c : cases) {
        reset();
        port().answerPrefix("P", "*0\r\n");
        writeRecord("OHMS", c.nominal, "", c.reading);
        History history;
        runToEnd([&](RunState& state, auto run) {
            state.history = &history;
            rlc::RlcRun point{state, *c.build, {}};
            run(rlc::rlcRunConfig(point));
        });
        EXPECT_EQ(notesOf(history), c.notes) << c.nominal << " " << c.reading;
    }
}

TEST_F(RlcKeyinRefusalNoteTest, KeyinEntryOutOfRangeIsAValueRefusal) {
    for (const char* typed : {"3", "123456789012"}) {
        writeRecord("LCR", "10mH", "", "host reading");
        FakeEntryWindow entry;
        entry.script = {std::string("type ") + typed, "key Enter"};
        CalibratorLink link(port(), clock, &entry, LinkRules{.logWord = false});
        RunState state(entry, link, clock);
        History history;
        state.history = &history;
        manual::KeyinRun keyin{state, entry, recordFile};
        EXPECT_THROW(manual::runKeyin(keyin), OperatorStuck) << typed;
        EXPECT_EQ(notesOf(history),
                  R"("notes":[{"key":"refused","value":"value out of range: Value Out of Range"}])")
            << typed;
        EXPECT_TRUE(port().commands().empty()) << typed;
    }
}

TEST(TesterRefusalNote, ResistanceOutOfRangeIsAValueRefusal) {
    struct Case {
        double plain;
        std::optional<float> firmware;
        const char* notes;
    };
    const char* refused =
        R"("notes":[{"key":"refused","value":"value out of range: Value Out of Range"}])";
    const Case cases[] = {
        {0.01, 4.3f, refused},
        // Too large to be sent as plain digits.
        {1e300, 4.3f, refused},
        // Not sent for want of the firmware: no value refused.
        {0.01, std::nullopt, R"("notes":[])"},
        {100.02, 4.3f, R"("notes":[])"},
    };
    for (const Case& c : cases) {
        FakeWindow window;
        History history;
        tester::acceptResistance(window, &history, c.plain, "#0.000", "Ohm", "100 Ohm", c.firmware,
                                 {});
        EXPECT_EQ(notesOf(history), c.notes) << c.plain;
    }
}

} // namespace
} // namespace caltrim
