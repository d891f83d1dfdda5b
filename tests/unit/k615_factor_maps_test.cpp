// SPDX-License-Identifier: GPL-3.0-or-later
// The factor maps of the AC, DC and OHMSYN/power programs: history runs built
// here against the events the drift report gets, and the refusal notes the
// programs leave in the history.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ac/ac_adjust.h"
#include "ac/ac_factors.h"
#include "adjust_run_fixture.h"
#include "dc/dc_adjust.h"
#include "dc/dc_factors.h"
#include "history/factor_series.h"
#include "history/history.h"
#include "ohmsyn-power/ohmsyn_power_adjust.h"
#include "ohmsyn-power/ohmsyn_power_factors.h"

namespace caltrim {
namespace {

// Tables of hand-built runs are turned into events and compared in order and by exact value. A
// PointRun goes through historyRun to become a HistoryRun, the map named in the case reads it, and
// checkCases holds the result against the Expected list. The last test works from the other end:
// it runs the adjust programs against a scripted port with a History attached, then searches the
// written line for the note. The two halves meet in kRefusedNote, the key historyRun writes and
// the run test looks for. kUnity, 2 to the power 28, is the gain found before in both halves.
constexpr double kUnity = 268435456;

// The outcome defaults to accepted, so a table row names one only where the command failed, as in
// {"P268600000", kNotAcceptedOutcome}.
struct Sent {
    const char* command;
    const char* outcome = kAcceptedOutcome;
};

// A history run of `program` at a test point.
struct PointRun {
    // The program name selects more than the family: trim-ac and trim-acx get the same ACI zero
    // command on firmware 11.0, yet the first is expected to leave 1234 and the second 6170.
    const char* program;
    const char* function;
    // The nominal is weighed against the range to tell a zero point from a full-scale one, and for
    // DC its sign picks the positive or the negative gain.
    const char* nominal;
    const char* range;
    // The factors read before, in slot `slot`; none when empty.
    int slot = 0;
    // Names and values as a factor dump gives them. The map takes an event's found value from
    // here, so with an empty list the found value is expected to be absent too.
    std::vector<std::pair<std::string, double>> before;
    std::vector<Sent> commands;
    // Null adds no note at all. With a note, a factor that was never sent is expected as Refused;
    // without one, as Failed.
    const char* refused = nullptr; // the refusal note's value
    // Matters for the ACI zero of trim-ac: Z6170 means 6170 on 10.2 but 1234 on 11.0.
    const char* firmware = "10.2";
    bool verdict = true;
    bool testPoint = true;
};

// Leaves out whatever the point leaves out, instead of filling in blanks, so that a map meets a
// missing test point, dump, note or verdict as really absent. Each command gets the same reply
// text whatever its outcome, so a failed command differs from an accepted one only in the outcome
// field.
HistoryRun historyRun(const PointRun& point) {
    HistoryRun run;
    run.program = point.program;
    run.firmware = point.firmware;
    if (point.testPoint) {
        // The test point must exist before its fields are written through the arrow; a run without
        // one skips the whole block, and the strings of the PointRun are then ignored.
        run.testPoint.emplace();
        run.testPoint->functionCode = point.function;
        run.testPoint->nominal = point.nominal;
        run.testPoint->range = point.range;
    }
    // An empty list adds no entry, which is different from an entry for the slot with no factors
    // in it.
    if (!point.before.empty()) run.factorsBefore.push_back({point.slot, point.before});
    for (const Sent& s : point.commands)
        run.commands.push_back({s.command, s.outcome, "*0\r\n", 1});
    if (point.refused != nullptr) run.notes.emplace_back(kRefusedNote, point.refused);
    // A default verdict is enough here, since the cases vary only whether there is one.
    if (point.verdict) run.verdict = HistoryRun::Verdict{};
    return run;
}

// What one event must say. An absent found means no factor was read before, an absent left means
// no new value was accepted, and an empty command means none was sent for this factor.
struct Expected {
    const char* name;
    FactorKind kind;
    FactorOutcome outcome;
    std::optional<double> found, left;
    const char* command;
};

// The map travels with the case, so one checker serves the three families and a table could mix
// them.
struct MapCase {
    const char* what;
    FactorMap map;
    PointRun run;
    std::vector<Expected> events;
};

// Events are matched by position, so a map that returns the right events in another order fails.
// The text in `what` is added to each message because the table gives no other hint of which row
// failed.
void checkCases(const std::vector<MapCase>& cases) {
    for (const MapCase& c : cases) {
        const std::vector<FactorEvent> events = c.map(historyRun(c.run));
        // Must stay an ASSERT: the loop below indexes both lists with one counter and would run
        // past the shorter one. On a mismatch it leaves checkCases, so later rows of the same
        // table go unchecked until this one passes.
        ASSERT_EQ(events.size(), c.events.size()) << c.what;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const FactorEvent& e = events[i];
            const Expected& x = c.events[i];
            EXPECT_EQ(e.factor.name, x.name) << c.what;
            EXPECT_EQ(e.factor.kind, x.kind) << c.what << ": " << x.name;
            EXPECT_EQ(e.outcome, x.outcome) << c.what << ": " << x.name;
            // Exact comparison of doubles works because the values are whole numbers well within
            // what a double holds exactly. An absent value equals only another absent value, never
            // zero.
            EXPECT_EQ(e.found, x.found) << c.what << ": " << x.name;
            EXPECT_EQ(e.left, x.left) << c.what << ": " << x.name;
            EXPECT_EQ(e.command, x.command) << c.what << ": " << x.name;
        }
    }
}

// In the tables zero factors are counts, while full-scale, positive and negative factors are
// gains.
constexpr auto kGain = FactorKind::Gain;
constexpr auto kCount = FactorKind::Count;
constexpr auto kAdjusted = FactorOutcome::Adjusted;
constexpr auto kRefused = FactorOutcome::Refused;
constexpr auto kFailed = FactorOutcome::Failed;
constexpr auto kNone = std::nullopt;

// Each listed program belongs to one family at most; an unknown name and an empty one belong to
// none.
TEST(FactorMaps, KnowEachFamilysOwnPrograms) {
    struct Case {
        const char* program;
        bool ac, dc, syn;
    };
    const Case cases[] = {
        {"trim-ac3", true, false, false},      {"trim-ac", true, false, false},
        {"trim-acx", true, false, false},      {"trim-dc", false, true, false},
        {"trim-osclevel", false, true, false}, {"trim-oscref", false, true, false},
        {"trim-ohmsyn", false, false, true},   {"trim-watt", false, false, true},
        {"trim-2t", false, false, false},      {"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ac::knowsProgram(c.program), c.ac) << c.program;
        EXPECT_EQ(dc::knowsProgram(c.program), c.dc) << c.program;
        EXPECT_EQ(ohmsyn_power::knowsProgram(c.program), c.syn) << c.program;
    }
    // A run of another family's program gives no events.
    PointRun dcRun{"trim-dc", "DCV", "10V", "10V", 0, {{"positive", kUnity}}, {{"P268462302"}}};
    // This run has a dump, an accepted command and a test point, so the foreign maps can only
    // return nothing because of the program name. The DC map's single event further down proves
    // the run itself is usable.
    EXPECT_TRUE(ac::factorEvents(historyRun(dcRun)).empty());
    EXPECT_TRUE(ohmsyn_power::factorEvents(historyRun(dcRun)).empty());
    EXPECT_EQ(dc::factorEvents(historyRun(dcRun)).size(), 1u);
}

TEST(FactorMaps, Ac) {
    // The two values differ in size and sign, so a map that picks the wrong entry as found value
    // shows up at once.
    const std::vector<std::pair<std::string, double>> slot5{{"fullScale", 268500000},
                                                            {"zero", -40}};
    checkCases({
        {"full-scale point, range blanks trimmed",
         ac::factorEvents,
         {"trim-ac3",
          "ACV",
          "1.00000V",
          " 1.00000V ",
          7,
          {{"fullScale", kUnity}},
          {{"T"}, {"%"}, {"Y"}, {"P268461846"}}},
         {{"ACV 1.00000V slot 7 full scale", kGain, kAdjusted, kUnity, 268461846, "P268461846"}}},
        {"zero point: zero and balance; ACI from firmware 11 carries five times the zero",
         ac::factorEvents,
         {"trim-ac",
          "ACI",
          "0.00000A",
          "1.00000A",
          5,
          slot5,
          {{"Z6170"}, {"P268600000"}},
          nullptr,
          "11.0"},
         {{"ACI 1.00000A slot 5 zero", kCount, kAdjusted, -40, 1234, "Z6170"},
          {"ACI 1.00000A slot 5 full scale", kGain, kAdjusted, 268500000, 268600000,
           "P268600000"}}},
        {"firmware below 11 sends the zero itself",
         ac::factorEvents,
         {"trim-ac",
          "ACI",
          "0.00000A",
          "1.00000A",
          5,
          slot5,
          {{"Z6170"}, {"P268600000"}},
          nullptr,
          "10.2"},
         {{"ACI 1.00000A slot 5 zero", kCount, kAdjusted, -40, 6170, "Z6170"},
          {"ACI 1.00000A slot 5 full scale", kGain, kAdjusted, 268500000, 268600000,
           "P268600000"}}},
        {"trim-acx has no ACI rule",
         ac::factorEvents,
         {"trim-acx", "ACI", "0.00000A", "1.00000A", 5, slot5, {{"Z6170"}}, nullptr, "11.0"},
         {{"ACI 1.00000A slot 5 zero", kCount, kAdjusted, -40, 6170, "Z6170"}}},
        {"balance not accepted",
         ac::factorEvents,
         {"trim-ac3",
          "ACV",
          "0.00000V",
          "1.00000V",
          5,
          slot5,
          {{"Z-12"}, {"P268600000", kNotAcceptedOutcome}}},
         {{"ACV 1.00000V slot 5 zero", kCount, kAdjusted, -40, -12, "Z-12"},
          {"ACV 1.00000V slot 5 full scale", kGain, kFailed, 268500000, kNone, "P268600000"}}},
        {"refused full scale",
         ac::factorEvents,
         {"trim-ac3",
          "ACV",
          "1.00000V",
          "1.00000V",
          7,
          {{"fullScale", kUnity}},
          {{"%"}, {"Y"}},
          "band exceeded: >50% LOW!"},
         {{"ACV 1.00000V slot 7 full scale", kGain, kRefused, kUnity, kNone, ""}}},
        {"zero point that sent nothing (a dump not read right)",
         ac::factorEvents,
         {"trim-ac", "ACV", "0.00000V", "1.00000V", 5, slot5, {{"X"}, {"Y"}}},
         {{"ACV 1.00000V slot 5 zero", kCount, kFailed, -40, kNone, ""}}},
        // The newest build reads the number part whole; the others read
        // what number leads (0 here, a zero point).
        {"trim-ac3: a nominal that is no number",
         ac::factorEvents,
         {"trim-ac3", "ACV", "x1V", "1.00000V", 5, slot5, {{"%"}, {"Y"}}},
         {}},
        {"trim-ac: a nominal that is no number",
         ac::factorEvents,
         {"trim-ac", "ACV", "x1V", "1.00000V", 5, slot5, {{"X"}, {"Y"}}},
         {{"ACV 1.00000V slot 5 zero", kCount, kFailed, -40, kNone, ""}}},
        {"no slot: the frequency was not a calibration frequency",
         ac::factorEvents,
         {"trim-ac3", "ACV", "1.00000V", "1.00000V", 0, {}, {{"%"}, {"Y"}}},
         {}},
    });
}

// The size of the nominal decides before its sign does: -2.5V on 10V is a quarter of the range and
// still counts as zero, while -10V selects the negative gain. For DCI on 30A the sent zero is
// multiplied back by five, so Z246 leaves 1230, not the 1234 found; on 10A, Z1234 stays 1234. A
// command that met a port error is still named in the event, but leaves no value.
TEST(FactorMaps, Dc) {
    // Three different values, so the found value tells which of the factors the map chose.
    const std::vector<std::pair<std::string, double>> dump{
        {"positive", kUnity}, {"negative", 268000000}, {"zero", 1234}};
    checkCases({
        {"positive gain",
         dc::factorEvents,
         {"trim-dc", "DCV", "10V", "10.0000V", 0, dump, {{"T"}, {"Y"}, {"P268462302"}}},
         {{"DCV 10.0000V positive", kGain, kAdjusted, kUnity, 268462302, "P268462302"}}},
        {"negative gain",
         dc::factorEvents,
         {"trim-dc", "DCV", "-10V", "10.0000V", 0, dump, {{"N268100000"}}},
         {{"DCV 10.0000V negative", kGain, kAdjusted, 268000000, 268100000, "N268100000"}}},
        {"DCI above 10 A sends a fifth of the zero",
         dc::factorEvents,
         {"trim-dc", "DCI", "0A", "30A", 0, dump, {{"Z246"}}},
         {{"DCI 30A zero", kCount, kAdjusted, 1234, 1230, "Z246"}}},
        {"DCI on 10 A sends the zero itself",
         dc::factorEvents,
         {"trim-dc", "DCI", "0A", "10A", 0, dump, {{"Z1234"}}},
         {{"DCI 10A zero", kCount, kAdjusted, 1234, 1234, "Z1234"}}},
        {"port error",
         dc::factorEvents,
         {"trim-dc", "DCV", "10V", "10V", 0, dump, {{"P268462302", kPortErrorOutcome}}},
         {{"DCV 10V positive", kGain, kFailed, kUnity, kNone, "P268462302"}}},
        {"refused negative gain",
         dc::factorEvents,
         {"trim-dc", "DCV", "-10V", "10V", 0, dump, {{"Y"}}, "band exceeded: >10% HIGH!"},
         {{"DCV 10V negative", kGain, kRefused, 268000000, kNone, ""}}},
        {"reading too low: nothing sent, no refusal",
         dc::factorEvents,
         {"trim-dc", "DCV", "10V", "10V", 0, dump, {{"Y"}}},
         {{"DCV 10V positive", kGain, kFailed, kUnity, kNone, ""}}},
        {"zero band includes a quarter of the range",
         dc::factorEvents,
         {"trim-dc", "DCV", "-2.5V", "10V", 0, {}, {{"T", kPortErrorOutcome}}},
         {{"DCV 10V zero", kCount, kFailed, kNone, kNone, ""}}},
        {"oscilloscope output: its one factor",
         dc::factorEvents,
         {"trim-osclevel", "SCA", "1V", "1V", 0, {{"positive", kUnity}}, {{"P268400000"}}},
         {{"SCA 1V positive", kGain, kAdjusted, kUnity, 268400000, "P268400000"}}},
        {"oscilloscope output has no zero factor",
         dc::factorEvents,
         {"trim-oscref", "SCA", "0V", "1V", 0, {{"positive", kUnity}}, {{"Y"}}},
         {}},
        {"As Found: nothing sent, no verdict",
         dc::factorEvents,
         {"trim-dc", "DCV", "10V", "10V", 0, {}, {}, nullptr, "", false},
         {}},
        {"no test point",
         dc::factorEvents,
         {"trim-dc", "", "", "", 0, {}, {{"T"}}, nullptr, "", true, false},
         {}},
    });
}

// Several commands for one factor make one event, and a later failure doesn't undo an earlier
// success: Z4000 accepted and then not accepted still leaves 4000. Half the range is the border
// here: 5W on 10W is a zero point, 5.001W is full scale. The letter depends on the program, so for
// trim-watt the P command counts and the N1 after it changes nothing.
TEST(FactorMaps, OhmsynAndPower) {
    // The zero comes first in this dump and last in the DC one; the maps are given names to look
    // up, not fixed positions.
    const std::vector<std::pair<std::string, double>> dump{{"zero", 5000},
                                                           {"fullScale", 268435000}};
    checkCases({
        {"OHMSYN zero point: zero, correction and the zero again, one event each",
         ohmsyn_power::factorEvents,
         {"trim-ohmsyn",
          "OHM",
          "0.0000R",
          "100.00R",
          0,
          dump,
          {{"Y"}, {"Z4000"}, {"N268000000"}, {"Z4000"}}},
         {{"OHM 100.00R zero", kCount, kAdjusted, 5000, 4000, "Z4000"},
          {"OHM 100.00R full scale", kGain, kAdjusted, 268435000, 268000000, "N268000000"}}},
        {"the last accepted zero counts",
         ohmsyn_power::factorEvents,
         {"trim-ohmsyn",
          "OHM",
          "0.0000R",
          "100.00R",
          0,
          dump,
          {{"Z4000"}, {"Z4000", kNotAcceptedOutcome}}},
         {{"OHM 100.00R zero", kCount, kAdjusted, 5000, 4000, "Z4000"}}},
        {"zero not accepted",
         ohmsyn_power::factorEvents,
         {"trim-ohmsyn", "OHM", "0.0000R", "100.00R", 0, dump, {{"Z4000", kNotAcceptedOutcome}}},
         {{"OHM 100.00R zero", kCount, kFailed, 5000, kNone, "Z4000"}}},
        {"OHMSYN full scale goes out with N",
         ohmsyn_power::factorEvents,
         {"trim-ohmsyn", "OHM", "-100.00R", "100.00R", 0, dump, {{"N265777227"}}},
         {{"OHM 100.00R full scale", kGain, kAdjusted, 268435000, 265777227, "N265777227"}}},
        {"power full scale goes out with P",
         ohmsyn_power::factorEvents,
         {"trim-watt", "PWR", "10.000W", "10.000W", 0, dump, {{"P265777227"}, {"N1"}}},
         {{"PWR 10.000W full scale", kGain, kAdjusted, 268435000, 265777227, "P265777227"}}},
        {"power zero refused by the ratio test",
         ohmsyn_power::factorEvents,
         {"trim-watt",
          "PWR",
          "1W",
          "10W",
          0,
          dump,
          {{"Y"}},
          "band exceeded: Error - Required Zero Factor Correction too high"},
         {{"PWR 10W zero", kCount, kRefused, 5000, kNone, ""}}},
        {"zero band includes half the range",
         ohmsyn_power::factorEvents,
         {"trim-watt", "PWR", "5W", "10W", 0, dump, {{"Y"}}},
         {{"PWR 10W zero", kCount, kFailed, 5000, kNone, ""}}},
        {"full scale just beyond half the range",
         ohmsyn_power::factorEvents,
         {"trim-watt", "PWR", "5.001W", "10W", 0, dump, {{"Y"}}, "band exceeded: >10% LOW!"},
         {{"PWR 10W full scale", kGain, kRefused, 268435000, kNone, ""}}},
    });
}

// Whole runs against the fake calibrator, with a history: a refused factor
// leaves the note the maps read, and an accepted one leaves none.
class K615RefusalNoteTest : public AdjustRunFixture {
protected:
    // Runs one program to its end and returns the first line of its history. What runToEnd returns
    // is not looked at, because a refused run is a normal result here. The caller passes its own
    // link rules where the build needs them, as the AC run does.
    template <typename Run> std::string historyOf(Run&& runBuild, LinkRules rules = {true, false}) {
        History history;
        runToEnd(
            [&](RunState& state, auto adjustRun) {
                // Has to be set before runBuild starts the program. The state holds only a pointer
                // to the local history, which stays alive until the line has been read.
                state.history = &history;
                runBuild(state, adjustRun);
            },
            rules);
        return history.line(0);
    }
};

// The table holds closures, not results, so that each run starts only after the loop has called
// reset().
TEST_F(K615RefusalNoteTest, RefusedFactorsAreNoted) {
    const std::string none;
    struct Case {
        const char* what;
        std::function<std::string()> run;
        std::string note; // empty: none
    };
    // Returns a closure that runs later. The arguments are captured by copy because they belong to
    // this outer call, which has ended by then; captured by reference they would dangle.
    const auto dcRun = [&](long positive, const char* reading) {
        return [&, positive, reading] {
            writeRecord("DCV", "10V", "10V", reading);
            calibrator(factorDump({{1, positive}}));
            return historyOf([](RunState& state, auto adjustRun) {
                dc::DcRun dc{state, dc::kTrimDc};
                adjustRun(dc::dcRunConfig(dc));
            });
        };
    };
    // A nominal of 1W on 10W lies in the lower half of the range, so this is a zero point. The
    // zero found is 0 and the gain is unity, which leaves the reading alone to decide between a
    // note and none.
    const auto wattRun = [&](const char* reading) {
        return [&, reading] {
            writeRecord("PWR", "1W", "10W", reading);
            calibrator(factorDump({{1, static_cast<long>(kUnity)}, {23, 0}}));
            return historyOf([](RunState& state, auto adjustRun) {
                ohmsyn_power::SynRun syn{state, ohmsyn_power::kTrimWatt};
                adjustRun(ohmsyn_power::synRunConfig(syn));
            });
        };
    };
    // Scripts the port by hand instead of using calibrator(), because the AC program also needs a
    // frequency. The record says 1kHz and the port reports 1000, and the two have to agree for the
    // factor of that frequency to be adjusted.
    const auto acRun = [&](const char* reading) {
        return [&, reading] {
            HostRecord r = pointRecord("ACV", "1.00000V", "1.00000V", reading);
            // The frequency is added to the record before it is written; the writeRecord call used
            // by the other two families passes none.
            r.frequency = "1kHz";
            writeHostRecord(r, recordFile);
            port().answer("T", identityReply("10.2"));
            port().answer("%", "STATUS FRQ 1000\r\n*0\r\n");
            port().answer("Y", acFactorDump({{36 + 22 * 6, static_cast<long>(kUnity)}}));
            port().answerPrefix("P", "*0\r\n");
            return historyOf(
                [](RunState& state, auto adjustRun) {
                    ac::AcRun ac{state, ac::kTrimAc3};
                    adjustRun(ac::acRunConfig(ac));
                },
                LinkRules{true, ac::kTrimAc3.crLfEndsReply});
        };
    };
    // The DC rows sit right at the border: 0.9 times unity is 241591910.4 and 1.1 times is
    // 295279001.6, so 241591910 is just below the band and 295279002 just above, with a reading
    // equal to the nominal. For AC, a reading of 3V at a nominal of 1V is far outside. The power
    // limit falls between readings of 0.19W and 0.2W.
    const Case cases[] = {
        {"DC below the band", dcRun(241591910, "10V"), "band exceeded: >10% LOW!"},
        {"DC above the band", dcRun(295279002, "10V"), "band exceeded: >10% HIGH!"},
        {"DC in the band", dcRun(268435456, "10.001V"), none},
        {"AC beyond its 50 % band", acRun("3V"), "band exceeded: >50% LOW!"},
        {"AC in its band", acRun("1.0001V"), none},
        {"power zero beyond the ratio test", wattRun("0.19W"),
         "band exceeded: Error - Required Zero Factor Correction too high"},
        {"power zero within it", wattRun("0.2W"), none},
    };
    for (const Case& c : cases) {
        // The runs share one fixture, with its port and record file, so each begins from a reset
        // one.
        reset();
        const std::string line = c.run();
        // Looks for an empty notes list, not just for the lack of a refusal, so a note of another
        // kind would fail the case as well.
        if (c.note.empty()) {
            EXPECT_NE(line.find(R"("notes":[])"), std::string::npos) << c.what << ": " << line;
            continue;
        }
        // The closing bracket right after the value makes this the only note allowed. The search
        // is for exact text, so a change in the spacing or key order of the history line breaks
        // it.
        const std::string expected = std::string(R"("notes":[{"key":")") + kRefusedNote +
                                     R"(","value":")" + c.note + R"("}])";
        EXPECT_NE(line.find(expected), std::string::npos) << c.what << ": " << line;
    }
}

} // namespace
} // namespace caltrim
