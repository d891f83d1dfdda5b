// SPDX-License-Identifier: GPL-3.0-or-later
// What the runs of the adjustment history did to the calibrators' factors.
//
// A history line, read back (HistoryRun), is handed to its program family's
// factor map, which names the factors the run touched and what became of
// each (FactorEvent). A factor series is one factor of one calibrator; the
// report gathers the events of each series in time order (SeriesBook) and
// derives the size of every adjustment, the drift between adjustments and
// the flags a metrologist acts on. Nothing here reads a file or knows a
// display: the line is parsed and the report drawn by extctrl.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/run_journal.h"

namespace caltrim {

// One history line as the report reads it. Texts are UTF-8 as the line holds
// them. Lines written before a field existed leave it empty.
struct HistoryRun {
    std::string time; // UTC, ISO 8601 ("2026-03-01T08:15:00Z")
    std::string program, port, device, instrument, firmware;
    // Which build, who and where; the serial number the station gives for
    // the instrument and the calibrator's own identity reply (empty in lines
    // written before they were kept, and the identity when the run never
    // asked).
    std::string version, revision, operatorName, station, instrumentSerial, identity;
    // What names the run among all runs (lines before it had none).
    std::string runId;
    // The run said it would send a command (an intent line) and its own line
    // never came: it ended on the way (a signal, a crash, the power), and its
    // one command, with kInterruptedOutcome, may have been carried out.
    bool interrupted = false;
    struct TestPoint {
        std::string functionCode, nominal, range, reading, frequency;
        // The host's error of the reading in whole percent of the test
        // point's tolerance, as the record held it (lines before it was
        // kept have none).
        std::optional<int> percentOfSpec;
        // Every field of the record as the line holds it (integers as
        // digits), in the line's order: the test point and the rest.
        std::vector<std::pair<std::string, std::string>> fields;
        // The field `name`'s text, when the line holds it.
        const std::string* field(std::string_view name) const;
    };
    std::optional<TestPoint> testPoint;
    struct Factors {
        int slot = 0;
        std::vector<std::pair<std::string, double>> values;
    };
    std::vector<Factors> factorsBefore;
    struct Command {
        std::string command, outcome, reply;
        int attempts = 0;
    };
    std::vector<Command> commands;
    std::vector<std::string> entered, boxes;
    struct Verdict {
        int restartFlag = 0, rerunCountOut = 0;
        std::string resultText;
        bool written = true;
        std::string failure;
    };
    std::optional<Verdict> verdict;
    std::vector<std::pair<std::string, std::string>> notes;
    int exitCode = 0;

    // The value of the first note with `key`, if any.
    const std::string* noteValue(std::string_view key) const;
    // The value named `name` among the factors read before (slot `slot`, or
    // any slot when negative).
    std::optional<double> factorBefore(std::string_view name, int slot = -1) const;
};

// How the size of an adjustment is told: gain factors in parts per million
// of unity (kGainUnity), zero factors and whole-count factors in counts.
enum class FactorKind { Gain, Count };

// One factor of a calibrator as its family names it, within one calibrator:
// `name` is stable across runs and readable ("DCV 10.0000V positive",
// "ACV 1.00000V slot 7 full scale", "2-wire <5k P"). Two runs touch the same factor
// exactly when their names are equal.
struct FactorId {
    std::string name;
    FactorKind kind = FactorKind::Count;
};

// What became of a factor in one run.
enum class FactorOutcome {
    // The command that sets it was sent and accepted.
    Adjusted,
    // The program computed a new factor and refused to send it.
    Refused,
    // The run meant to set it and did not get there (a failed query, a
    // command not accepted, a port error, a calculation error, an operator
    // who gave up).
    Failed,
    // The factor was read only (a readback program).
    Read,
    // The command that sets it went out and was never acknowledged (the
    // calibrator vanished, or the run was interrupted): the factor may be
    // set to the command's value.
    MaySet,
};

struct FactorEvent {
    FactorId factor;
    FactorOutcome outcome = FactorOutcome::Adjusted;
    // The factor as found (read from the calibrator before the adjustment),
    // when the run read it.
    std::optional<double> found;
    // The factor as left: the value the accepted command stored, in the
    // same units as `found` (a family whose command carries a multiple of
    // the factor divides it out).
    std::optional<double> left;
    // The command that set (or should have set) it, as sent; empty when none
    // was sent.
    std::string command;
};

// A family's factor map: the factors one run of one of its programs touched.
// A run that touched none (a query-only run, a run that failed before its
// target could be told) gives none.
using FactorMap = std::vector<FactorEvent> (*)(const HistoryRun& run);

// A K615/K819 factor command: its letter and the whole number after it.
struct LetterCommand {
    char letter = 0;
    double value = 0;
};
// "P268461846" → {'P', 268461846}; nullopt for anything else (a query, a
// command with a blank, an exponent or no digits).
std::optional<LetterCommand> letterCommand(std::string_view command);

// The history's note a program leaves when it refuses to send a factor:
// kRefusedNote (core/run_journal.h).

// Seconds since 1970-01-01T00:00:00Z of a UTC time "YYYY-MM-DDTHH:MM:SS"
// with "Z" or an offset ("+01:00"), fractions of a second ignored, or of a
// date "YYYY-MM-DD" (its start); nullopt for anything else.
std::optional<std::int64_t> utcSeconds(std::string_view text);
// The inverse: "YYYY-MM-DDTHH:MM:SSZ", as the history writes its times.
std::string utcTimeText(std::int64_t seconds);

// What the report makes of the series.
//
// A calibrator's stored factor is a number in its memory: between visits it
// does not move. What drifts is the instrument's output, and each visit's
// adjustment is the correction that drift needed. So the drift of a series
// is the movement of its factor as left from one visit to the next; a
// factor found other than it was left was changed outside the record.
struct SeriesRules {
    // An adjustment of a gain factor beyond this many parts per million of
    // unity is flagged (0.1 % of unity).
    double gainThresholdPpm = 1000;
    // The same for count factors, when set; otherwise the same share of the
    // factor's own value (0.1 % of it), and never less than
    // kCountThresholdNoises times the count noise bound.
    std::optional<double> countThreshold;
    // Events of one series this close after the first of a visit belong to
    // that visit (a test point re-run minutes after it was adjusted): each
    // keeps its size, and the visit's drift is that of its last adjustment.
    std::int64_t visitSeconds = 8 * 3600;
    // Adjustments no larger than this are noise: they never count towards
    // "swings" (ppm of unity for gain factors, counts for count factors).
    double gainNoisePpm = 5;
    double countNoise = 2;
    // The recent window: flags, the trend, the interval and the standing of
    // a series look at the events from `recentFrom` on (every event when
    // unset).
    std::optional<std::int64_t> recentFrom;
    // The share of the test point's tolerance the suggested interval
    // lets the as-found error reach, in percent.
    double targetPercent = 80;
    // Events a series keeps for its chart and table, and drift rates for its
    // median; older ones are counted only, so that memory is bounded by the
    // number of series. 200 is over sixteen years of monthly adjustments.
    std::size_t keptEvents = 200;
};
// A count factor's own-value threshold is never below this many noise bounds.
inline constexpr double kCountThresholdNoises = 10;
// The host found the reading beyond its tolerance: an error of more
// than this many percent of it.
inline constexpr double kToleranceLimitPercent = 100;
// Fewer visits than this giving an as-found error rate give no interval.
inline constexpr std::size_t kIntervalVisits = 3;

// Flags of one event (bits).
enum FactorFlag : unsigned {
    // Its size is beyond the threshold.
    kBeyondThreshold = 1,
    // It ends three adjustments in a row beyond the noise bound and of
    // alternating sign.
    kSwings = 2,
    // The drift rate before it is at least twice the median of the series'
    // earlier rates.
    kRateDoubled = 4,
    // The factor as found is not the factor as last left: something set it
    // without a history line (a command by hand, another station, a reset).
    // The event across the gap carries the flag: the size of its adjustment
    // (from the changed factor) includes the change, its drift (as left to
    // as left) does not, the adjustment having set the factor the output
    // needs whatever it was found at.
    kChangedOutside = 8,
    // The host found the reading beyond its tolerance at the first run
    // of the visit: out of tolerance as found.
    kOutOfTolerance = 16,
};
inline constexpr unsigned kEveryFlag[] = {kBeyondThreshold, kSwings, kRateDoubled, kChangedOutside,
                                          kOutOfTolerance};
inline constexpr std::size_t kFlagCount = std::size(kEveryFlag);
// A flag's place in kEveryFlag (and in the arrays kept per flag).
constexpr std::size_t flagIndex(unsigned flag) {
    return static_cast<std::size_t>(std::countr_zero(flag));
}
// "beyond threshold", "swings", "rate doubled", "changed outside the record",
// "out of tolerance as found", joined by "; ".
std::string flagText(unsigned flags);

// One event of a series with what the report derived from it.
struct SeriesPoint {
    std::int64_t time = 0; // seconds, UTC
    FactorOutcome outcome = FactorOutcome::Adjusted;
    std::optional<double> found, left;
    // Adjustments only: as left less as found (or less the previous as left
    // when the run did not read the factor), in ppm of unity or counts.
    std::optional<double> size;
    // Adjustments after an earlier visit's: the days since that visit's last
    // adjustment, and the drift since it per 30 days: this as left less that
    // visit's last as left, in the same unit. Every adjustment of a visit
    // carries it; its last holds the visit's drift.
    std::optional<double> days, driftPer30Days;
    // The first event of a visit (of any outcome).
    bool visitStart = false;
    // kChangedOutside: as found less the factor as last left, in the unit.
    std::optional<double> outsideChange;
    // The first event of a visit whose line holds the host's error of the
    // reading: that error in percent of the tolerance (the as-found
    // error of the visit), and, after an earlier visit's adjustment, its
    // growth since it per 30 days (its magnitude over the days between).
    std::optional<double> asFoundError, errorPer30Days;
    unsigned flags = 0;
    std::string program, port, command;
    // Refusals: the refusal note's text; failures: what failed.
    std::string why;
    // What the host asked and found (the test point's nominal and reading,
    // and the error of the reading in percent of the tolerance), who
    // ran the program and which version it was; empty when the line does
    // not tell.
    std::string nominal, reading, operatorName, version;
    std::optional<int> percentOfSpec;
};

// A straight line fitted by least squares to points (x, y), summed as they
// come so that a series of any length costs a few numbers.
struct LeastSquares {
    std::size_t n = 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    void add(double x, double y);
    // The sums of squares and products about the means of the points (all
    // 0 without a point).
    struct Spread {
        double xx = 0, xy = 0, yy = 0;
    };
    Spread spread() const;
};

// The drift of a series over the recent window: the least-squares line
// through the factor as left at each visit (its last adjustment's) against
// time. An adjustment beyond the threshold is a step, an event of its own
// (flagged), not drift: the visits from it on are a level of their own, and
// the levels share one slope (each its own intercept), so that a step of
// 1500 ppm among visits 25 ppm apart leaves a trend of 25 ppm per visit.
struct Trend {
    // Per 30 days, in the series' unit, and its expanded uncertainty (k = 2)
    // when the points give one (more points than levels plus one).
    double slopePer30Days = 0;
    std::optional<double> uncertaintyPer30Days;
    std::size_t points = 0;
    // From the first visit to the last, in seconds; values in the unit from
    // the first visit's factor as left (`reference`).
    std::int64_t from = 0, to = 0;
    double reference = 0;
    // The fitted line over each level: its first and last visit and the
    // line's values there.
    struct Segment {
        std::int64_t from = 0, to = 0;
        double atFrom = 0, atTo = 0;
    };
    std::vector<Segment> segments;
    // The steps beyond the threshold the fit took out (levels less one).
    std::size_t steps() const { return segments.empty() ? 0 : segments.size() - 1; }
};

// The visits' factors as left of one level of a series: their sums and the
// first and last of them (days from the trend's origin).
struct TrendLevel {
    LeastSquares sums;
    double first = 0, last = 0;
    void add(double x, double y);
};

struct Series {
    std::string calibrator; // the instrument, else "PORT (device)"
    std::string family;
    FactorId factor;
    // The last keptEvents events, oldest first.
    std::deque<SeriesPoint> points;
    std::size_t adjustments = 0, refusals = 0, failures = 0, reads = 0, visits = 0;
    // Events no longer kept.
    std::size_t dropped = 0;
    // Flags of the events in the recent window: how many carry each
    // (kEveryFlag order) and the first that did.
    unsigned recentFlags = 0;
    std::size_t recentFlagCount[kFlagCount] = {};
    std::int64_t recentFlagSince[kFlagCount] = {};
    // The median of the drift rates' magnitudes (per 30 days).
    std::optional<double> medianRate() const;
    // The drift over the recent window, when two visits or more give one.
    std::optional<Trend> trend() const;
    // The factor's own value: as last left, else as last found.
    std::optional<double> value() const { return lastLeft ? lastLeft : lastFound; }

    // Running state.
    std::optional<double> lastLeft, lastFound;
    // After a factor sent and not acknowledged: the value it had before,
    // which the calibrator may still hold.
    std::optional<double> leftBeforeMaySet;
    std::optional<std::int64_t> lastAdjusted, visitStart;
    std::optional<FactorOutcome> lastOutcome;
    unsigned lastAdjustmentFlags = 0;
    // The last visit's as-found error was beyond the tolerance.
    bool lastVisitOutOfTolerance = false;
    int lastSign = 0, alternating = 0;
    std::deque<double> rates; // magnitudes, the last keptEvents, oldest first
    // The same rates in ascending order, for their median.
    std::vector<double> sortedRates;
    // This visit's rate is the last of `rates`.
    bool visitRated = false;
    // This visit's as-found error is taken.
    bool visitErrorTaken = false;
    // The last as left of the visits before this one and of this one.
    std::optional<double> earlierLeft, visitLeft;
    std::int64_t earlierLeftTime = 0, visitLeftTime = 0;
    // This visit's factor as left lies in the recent window.
    bool trendCandidate = false;
    // The visits' factors as left over the recent window, level by level,
    // against days from trendOrigin (values in the unit from
    // trendReference); this visit's joins when the next begins (trend()
    // takes it meanwhile). A series keeps at most keptEvents levels: older
    // ones are dropped whole.
    std::optional<std::int64_t> trendOrigin;
    double trendReference = 0;
    std::deque<TrendLevel> trendLevels;
    // This visit has an adjustment beyond the threshold: it begins a level.
    bool visitStep = false;
    // The as-found errors over the recent window that follow an adjustment:
    // how many, their magnitudes and the days they grew over, added up.
    std::size_t errorRates = 0;
    double errorSum = 0, errorDays = 0;
};

// How much attention a series needs, most first.
enum class Standing { Act, Watch, NoRecent, Ok };
// "act", "watch", "no recent adjustment", "ok".
const char* standingWord(Standing standing);

// A series as the report's overview ranks it, at the end of the recent
// window (`asOf`, the newest run the report took).
struct SeriesStatus {
    Standing standing = Standing::Ok;
    std::optional<Trend> trend;
    // The threshold in the series' unit, when it has one.
    std::optional<double> threshold;
    // Days from `asOf` until the drift since the last adjustment reaches the
    // threshold at the trend's rate (negative: already past); none without a
    // threshold or a trend, at a rate of zero, or when the last adjustment
    // was beyond the threshold already.
    std::optional<double> daysUntilThreshold;
    // The interval the as-found errors support: the days after an
    // adjustment at which the error reaches the target share of the
    // tolerance at the recent rate (their magnitudes over their days,
    // added up); none from fewer than kIntervalVisits visits giving a rate
    // (`intervalVisits` tells how many did) or when the errors did not grow.
    std::optional<double> intervalDays;
    std::size_t intervalVisits = 0;
    // Why the standing is what it is, in words.
    std::string why;
};
// A series within this many days of its threshold is watched.
inline constexpr double kWatchDays = 90;
// The threshold of `series` in its unit at its factor's value `value` (the
// count factors' own-value share needs it); none for a count factor with
// neither a set threshold nor a value.
std::optional<double> thresholdOf(const Series& series, const SeriesRules& rules,
                                  std::optional<double> value);
SeriesStatus statusOf(const Series& series, const SeriesRules& rules, std::int64_t asOf);
// Orders statuses worst first: standing, then fewer days until the
// threshold; equal ones keep their order.
bool needsMoreAttention(const SeriesStatus& a, const SeriesStatus& b);

// The series of a report, in the order of their keys (calibrator, family,
// factor name).
class SeriesBook {
public:
    explicit SeriesBook(SeriesRules rules = {}) : rules_(rules) {}
    // One event of `run` (at `time`) on the calibrator named `calibrator`;
    // returns its series, whose last point is the event.
    // The caller may add to the point's note (`why`).
    Series& add(const std::string& calibrator, const std::string& family, std::int64_t time,
                const HistoryRun& run, const FactorEvent& event);
    const std::map<std::string, Series>& series() const { return series_; }
    const SeriesRules& rules() const { return rules_; }

private:
    SeriesRules rules_;
    std::map<std::string, Series> series_;
};

// The calibrator a run's series belong to: the instrument the station names,
// else the port and its device ("COM1 (/dev/ttyUSB0)"), else the program's
// name for a run that used no port.
std::string calibratorOf(const HistoryRun& run);

} // namespace caltrim
