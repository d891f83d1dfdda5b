// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/factor_series.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/identity.h"
#include "history/history.h"

namespace caltrim {

// The pointer leads into notes, so it holds just as long as the run and its notes stay unchanged.
// Of two notes with the same key the first counts, and a missing key gives null.
const std::string* HistoryRun::noteValue(std::string_view key) const {
    for (const auto& [k, value] : notes)
        if (k == key) return &value;
    return nullptr;
}

// Looks up the test point's raw text fields the way noteValue does the notes: first match, null
// when there is none, and a pointer that must not outlive the test point.
const std::string* HistoryRun::TestPoint::field(std::string_view name) const {
    for (const auto& [k, value] : fields)
        if (k == name) return &value;
    return nullptr;
}

// A negative slot stands for any slot. The search goes on past a matching slot that lacks the
// name, so a later entry of the same slot can still answer.
std::optional<double> HistoryRun::factorBefore(std::string_view name, int slot) const {
    for (const Factors& factors : factorsBefore) {
        if (slot >= 0 && factors.slot != slot) continue;
        for (const auto& [k, value] : factors.values)
            if (k == name) return value;
    }
    return std::nullopt;
}

// Takes one capital letter and a whole number, with an optional minus and nothing after the
// digits: "G-0123" gives G and -123, while "G", "G-" and "G1.5" give none.
std::optional<LetterCommand> letterCommand(std::string_view command) {
    if (command.size() < 2) return std::nullopt;
    const char letter = command.front();
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    std::string_view digits = command.substr(1);
    const bool negative = digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    // At most 18 digits always fit a long long, so the from_chars below cannot overflow and its
    // result needs no check. The empty case is a lone minus sign.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return LetterCommand{letter, static_cast<double>(negative ? -value : value)};
}

namespace {

// The length is checked before any character is read, so utcSeconds may ask for digits at places a
// short text does not have and gets none.
std::optional<int> digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the very end. 1970-01-01 is thus handled as a day of 1969.
    y -= m <= 2;
    // Division rounds toward zero, so a negative year is first moved down by 399 to round to the
    // era below: year -1, which January of year 0 becomes, gives era -1 and not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Months count from March as 0, and (153 * month + 2) / 5 is the number of days before that
    // month: 31 for April, 306 for January. The -3 wraps in unsigned arithmetic, which still gives
    // the right month once m is added.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01 in this
    // count: 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr std::int64_t kDaySeconds = 86400;

bool validDate(int y, int m, int d) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month has to be checked before it indexes kDays below.
    if (m < 1 || m > 12 || d < 1) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

} // namespace

// Reads a bare date, taken as midnight UTC, or a full date and time with a zone. A time without a
// zone is refused, since its moment would be uncertain. Dates before 1970 give negative seconds.
std::optional<std::int64_t> utcSeconds(std::string_view text) {
    const auto y = digitsAt(text, 0, 4), m = digitsAt(text, 5, 2), d = digitsAt(text, 8, 2);
    // The digits at 8 and 9 prove that the text has at least ten characters, so text[4] and
    // text[7] must be read after those tests.
    if (!y || !m || !d || text[4] != '-' || text[7] != '-' || !validDate(*y, *m, *d))
        return std::nullopt;
    const std::int64_t days =
        daysFromCivil(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d));
    if (text.size() == 10) return days * kDaySeconds;
    const auto hh = digitsAt(text, 11, 2), mm = digitsAt(text, 14, 2), ss = digitsAt(text, 17, 2);
    // Here the text is longer than ten characters, so text[10] exists, and the seconds found at 17
    // cover text[13] and text[16]. A leap second 60 is accepted and counts as the first second of
    // the next minute.
    if (text[10] != 'T' || !hh || !mm || !ss || text[13] != ':' || text[16] != ':' || *hh > 23 ||
        *mm > 59 || *ss > 60)
        return std::nullopt;
    std::size_t at = 19;
    // A fraction of a second needs at least one digit after its point or comma and is then
    // dropped, not rounded.
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        if (at == first) return std::nullopt;
    }
    std::int64_t offset = 0;
    const std::string_view zone = text.substr(at);
    if (zone != "Z") {
        const auto oh = digitsAt(zone, 1, 2), om = digitsAt(zone, 4, 2);
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !oh ||
            !om || *oh > 23 || *om > 59)
            return std::nullopt;
        // The offset is how far local time is ahead of UTC, hence subtracted below: 12:00:00+02:00
        // becomes 10:00:00 UTC.
        offset = (zone[0] == '+' ? 1 : -1) * (*oh * 3600 + *om * 60);
    }
    return days * kDaySeconds + *hh * 3600 + *mm * 60 + *ss - offset;
}

std::string utcTimeText(std::int64_t seconds) {
    // Rounds down for times before 1970 too, so that the rest stays within 0 to 86399. For -1 this
    // gives day -1 and rest 86399, that is 1969-12-31T23:59:59Z.
    const std::int64_t days =
        seconds >= 0 ? seconds / kDaySeconds : (seconds - kDaySeconds + 1) / kDaySeconds;
    const std::int64_t rest = seconds - days * kDaySeconds;
    // Civil date from days since 1970-01-01 (daysFromCivil backwards).
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far before dividing by 365. The last term keeps the final
    // day of the era, 146096, in year 399 instead of a year 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // Turns the month counted from March back into the calendar's: 0 to 9 are March to December,
    // 10 and 11 are January and February, which belong to the next calendar year.
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    // Six numbers of at most 20 characters, six separators and the terminating zero come to 127,
    // so any 64-bit input fits.
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest % 3600 / 60),
                  static_cast<long long>(rest % 60));
    return buffer;
}

// The texts come out in the order of the calls below, whatever the order in which the flags were
// set. No flags give an empty text.
std::string flagText(unsigned flags) {
    std::string out;
    auto add = [&](unsigned bit, const char* text) {
        if ((flags & bit) == 0) return;
        if (!out.empty()) out += "; ";
        out += text;
    };
    add(kBeyondThreshold, "beyond threshold");
    add(kSwings, "swings");
    add(kRateDoubled, "rate doubled");
    add(kChangedOutside, "changed outside the record");
    add(kOutOfTolerance, "out of tolerance as found");
    return out;
}

namespace {

// A change of a factor in the unit its size is told in.
double inUnit(const FactorId& factor, double change) {
    // A gain factor's change is told in parts per million of kGainUnity, so a change of a
    // thousandth of kGainUnity gives 1000. Other factors stay in counts.
    return factor.kind == FactorKind::Gain ? change / kGainUnity * 1e6 : change;
}

// Factors far beyond any the calibrator holds (a line written by hand) give
// no size or rate rather than an infinite one.
std::optional<double> finiteOrNone(double value) {
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// A drift rate counts as doubled only against this many earlier rates.
constexpr std::size_t kRatesForMedian = 3;

// What stopped a run: its first exchange that failed, else its first box,
// else a record not written.
std::string failureOf(const HistoryRun& run) {
    // The outcome of an earlier command explains more than what followed from it, so the exchanges
    // are looked at before the boxes.
    for (const HistoryRun::Command& c : run.commands)
        if (c.outcome != kAcceptedOutcome) return c.command + ": " + c.outcome;
    if (!run.boxes.empty()) return run.boxes.front();
    if (run.verdict && !run.verdict->written) return "record not written";
    return "no factor sent";
}

} // namespace

namespace {

// The median of values in ascending order.
double sortedMedian(const std::vector<double>& sorted) {
    // The vector must not be empty, or mid - 1 would wrap around. {1, 2, 4, 8} gives (2 + 4) / 2 =
    // 3.
    const std::size_t mid = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

void insertSorted(std::vector<double>& sorted, double value) {
    sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), value), value);
}

// Exact comparison is right here because the caller passes the very value it inserted. Of equal
// values one goes, so sortedRates keeps as many entries as rates.
void eraseSorted(std::vector<double>& sorted, double value) {
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), value);
    if (at != sorted.end() && *at == value) sorted.erase(at);
}

} // namespace

std::optional<double> Series::medianRate() const {
    if (sortedRates.empty()) return std::nullopt;
    return sortedMedian(sortedRates);
}

// Keeping sums instead of points lets a visit join at constant cost, and the sums of several
// levels can be pooled later.
void LeastSquares::add(double x, double y) {
    ++n;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    syy += y * y;
}

// Turns the raw sums into sums about the means. For x = 0, 10, 20 the sum of squares is 500 and
// the sum 30, so xx = 500 - 900 / 3 = 200. The early return avoids a division by zero.
LeastSquares::Spread LeastSquares::spread() const {
    if (n == 0) return {};
    const double count = static_cast<double>(n);
    return {sxx - sx * sx / count, sxy - sx * sy / count, syy - sy * sy / count};
}

// Points must come in time order, since first and last are taken from the order of the calls and
// later become the ends of the level's segment.
void TrendLevel::add(double x, double y) {
    if (sums.n == 0) first = x;
    last = x;
    sums.add(x, y);
}

namespace {

// The visit's factor as left joins the levels: a visit with a step begins a
// new one.
void addToLevels(std::deque<TrendLevel>& levels, bool step, double x, double y, std::size_t kept) {
    // The limit applies to levels, not to points, and drops the oldest level whole. An empty list
    // needs a level even without a step, because back() is used next.
    if (levels.empty() || step) levels.emplace_back();
    levels.back().add(x, y);
    if (levels.size() > kept) levels.pop_front();
}

} // namespace

// Works on copies, so asking for the trend in the middle of a visit changes nothing, and
// closeVisit can later add the same visit for good without counting it twice.
std::optional<Trend> Series::trend() const {
    // The visit under way joins as it stands.
    std::deque<TrendLevel> levels = trendLevels;
    std::optional<std::int64_t> origin = trendOrigin;
    double reference = trendReference;
    if (visitLeft && trendCandidate) {
        if (!origin) {
            origin = visitLeftTime;
            reference = *visitLeft;
        }
        // The limit of one more than the present size means that this provisional visit pushes no
        // level out.
        addToLevels(levels, visitStep && !levels.empty(),
                    static_cast<double>(visitLeftTime - *origin) / kDaySeconds,
                    inUnit(factor, *visitLeft - reference), levels.size() + 1);
    }
    if (!origin) return std::nullopt;
    // One slope for every level, each with its own intercept: the sums
    // about each level's own means, added up.
    double xx = 0, xy = 0, yy = 0;
    std::size_t n = 0;
    for (const TrendLevel& level : levels) {
        // Jumps between levels do not tilt the slope. With y = 0, 1 at days 0, 10 and, after a
        // step, y = 5, 6 at days 20, 30, both levels have xx = 50 and xy = 5, so the slope is 10 /
        // 100 = 0.1 a day or 3 in 30 days.
        const LeastSquares::Spread d = level.sums.spread();
        xx += d.xx;
        xy += d.xy;
        yy += d.yy;
        n += level.sums.n;
    }
    // There is no slope when no level has two points at different times. Written this way round,
    // the test also turns away a sum that is not a number.
    if (!(xx > 0)) return std::nullopt;
    const double slope = xy / xx;
    if (!std::isfinite(slope)) return std::nullopt;
    Trend trend;
    trend.slopePer30Days = slope * 30;
    trend.points = n;
    // One degree of freedom goes to each level's mean, and the slope takes one more below. With
    // freedom 1 nothing would be left to judge the scatter by, so the uncertainty stays unset.
    const std::size_t freedom = n - levels.size();
    if (freedom >= 2) {
        // The residual sum of squares can come out slightly below zero by rounding when the points
        // lie on a line, and the square root would then fail.
        const double residual = std::max(0.0, yy - slope * xy);
        const double u = std::sqrt(residual / static_cast<double>(freedom - 1) / xx);
        // Twice the standard error of the slope, scaled to 30 days like the slope itself.
        if (std::isfinite(u)) trend.uncertaintyPer30Days = 2 * u * 30;
    }
    const auto seconds = [&](double days) {
        // Days were made by dividing by 86400, so the product is rounded to get back the exact
        // second instead of the one before.
        return *origin + static_cast<std::int64_t>(std::llround(days * kDaySeconds));
    };
    trend.reference = reference;
    trend.from = seconds(levels.front().first);
    trend.to = seconds(levels.back().last);
    for (const TrendLevel& level : levels) {
        const LeastSquares& l = level.sums;
        const double count = static_cast<double>(l.n);
        // A level's line passes through its mean point. With n = 3, sx = 30, sy = 6 and slope 0.1
        // the intercept is (6 - 3) / 3 = 1. Segment values are relative to trend.reference.
        const double intercept = (l.sy - slope * l.sx) / count;
        trend.segments.push_back({seconds(level.first), seconds(level.last),
                                  intercept + slope * level.first, intercept + slope * level.last});
    }
    return trend;
}

namespace {

// Without a start of the window every time is recent. The start itself belongs to the window.
bool inRecentWindow(const SeriesRules& rules, std::int64_t time) {
    return !rules.recentFrom || time >= *rules.recentFrom;
}

// Whole-count factors: a factor found within half a count of the one left
// is the one left.
constexpr double kSameFactor = 0.5;

bool sameFactor(const std::optional<double>& a, double b) {
    return a && std::fabs(*a - b) < kSameFactor;
}

// The visit under way ends: its factor as left is the one the next visit's
// drift is taken from, and joins the trend when it lies in the window.
void closeVisit(Series& s, const SeriesRules& rules) {
    // A visit that left no acknowledged factor changes nothing, so the next drift is still taken
    // from the visit before it.
    if (!s.visitLeft) return;
    if (s.trendCandidate && inRecentWindow(rules, s.visitLeftTime)) {
        // The first visit to join becomes day 0 and value 0 of the trend. The later visits depend
        // on this origin, so it must not move once set.
        if (!s.trendOrigin) {
            s.trendOrigin = s.visitLeftTime;
            s.trendReference = *s.visitLeft;
        }
        addToLevels(s.trendLevels, s.visitStep,
                    static_cast<double>(s.visitLeftTime - *s.trendOrigin) / kDaySeconds,
                    inUnit(s.factor, *s.visitLeft - s.trendReference), rules.keptEvents);
    }
    // This happens outside the recent window too, since drift needs the last factor left, however
    // old it is.
    s.earlierLeft = s.visitLeft;
    s.earlierLeftTime = s.visitLeftTime;
    s.visitLeft.reset();
    s.trendCandidate = false;
    s.visitStep = false;
}

} // namespace

// Gains have a fixed limit. For counts a set countThreshold wins; otherwise the limit follows the
// value, with the noise as a floor. At 100 ppm a value of 50000 gives 5 counts, unless the floor
// is higher. Without a value there is none.
std::optional<double> thresholdOf(const Series& series, const SeriesRules& rules,
                                  std::optional<double> value) {
    if (series.factor.kind == FactorKind::Gain) return rules.gainThresholdPpm;
    if (rules.countThreshold) return rules.countThreshold;
    if (!value) return std::nullopt;
    return std::max(std::fabs(*value) * rules.gainThresholdPpm / 1e6,
                    kCountThresholdNoises * rules.countNoise);
}

Series& SeriesBook::add(const std::string& calibrator, const std::string& family, std::int64_t time,
                        const HistoryRun& run, const FactorEvent& event) {
    // The separator keeps the parts apart, so that "A" with "BC" and "AB" with "C" do not share a
    // series.
    const std::string key = calibrator + '\x1f' + family + '\x1f' + event.factor.name;
    auto [it, fresh] = series_.try_emplace(key);
    Series& s = it->second;
    if (fresh) {
        s.calibrator = calibrator;
        s.family = family;
        s.factor = event.factor;
    }
    SeriesPoint point;
    point.time = time;
    point.outcome = event.outcome;
    point.found = event.found;
    point.left = event.left;
    point.program = run.program;
    point.port = run.port;
    point.command = event.command;
    point.operatorName = run.operatorName;
    point.version = run.version;
    if (run.testPoint) {
        point.nominal = run.testPoint->nominal;
        point.reading = run.testPoint->reading;
        point.percentOfSpec = run.testPoint->percentOfSpec;
    }
    const bool recent = inRecentWindow(rules_, time);

    // A visit begins with an event more than visitSeconds after the first of
    // the one before.
    point.visitStart = !s.visitStart || time - *s.visitStart > rules_.visitSeconds;
    if (point.visitStart) {
        // Must come before the drift is worked out below, because it moves the last visit's factor
        // into earlierLeft.
        closeVisit(s, rules_);
        ++s.visits;
        s.visitStart = time;
        s.visitRated = false;
        s.visitErrorTaken = false;
    }
    // The host's error of the reading at the visit's first run that has one.
    if (!s.visitErrorTaken && run.testPoint && run.testPoint->percentOfSpec) {
        // Taken once a visit, so that a reading after an adjustment does not replace the error as
        // found.
        s.visitErrorTaken = true;
        const double error = *run.testPoint->percentOfSpec;
        point.asFoundError = error;
        if (std::fabs(error) > kToleranceLimitPercent) point.flags |= kOutOfTolerance;
        s.lastVisitOutOfTolerance = std::fabs(error) > kToleranceLimitPercent;
        if (s.earlierLeft && time > s.earlierLeftTime) {
            const double days = static_cast<double>(time - s.earlierLeftTime) / kDaySeconds;
            // The error is taken to have grown since the earlier visit's factor was left: 20
            // percent after 60 days is 10 in 30 days.
            point.errorPer30Days = std::fabs(error) / days * 30;
            if (recent) {
                // Errors and days are summed apart for statusOf, so that long gaps weigh more than
                // short ones in the rate.
                ++s.errorRates;
                s.errorSum += std::fabs(error);
                s.errorDays += days;
            }
        }
    }
    // A factor found other than it was left was set outside the record (a
    // factor that may have been set may hold either value).
    if (event.found && s.lastLeft && !sameFactor(s.lastLeft, *event.found) &&
        !sameFactor(s.leftBeforeMaySet, *event.found)) {
        point.outsideChange = finiteOrNone(inUnit(s.factor, *event.found - *s.lastLeft));
        point.flags |= kChangedOutside;
    }
    if (event.found) s.lastFound = event.found;
    switch (event.outcome) {
    case FactorOutcome::Adjusted: {
        ++s.adjustments;
        if (!event.left) break;
        // The factor found is the better starting point. Without it the last one left stands in,
        // and without either there is no size.
        const std::optional<double> from = event.found ? event.found : s.lastLeft;
        if (from) point.size = finiteOrNone(inUnit(s.factor, *event.left - *from));
        // The drift: this factor as left less the earlier visit's last.
        if (s.earlierLeft && time > s.earlierLeftTime) {
            const double days = static_cast<double>(time - s.earlierLeftTime) / kDaySeconds;
            point.days = days;
            if (const auto drift = finiteOrNone(inUnit(s.factor, *event.left - *s.earlierLeft)))
                point.driftPer30Days = finiteOrNone(*drift / days * 30.0);
        }
        if (point.driftPer30Days) {
            const double rate = std::fabs(*point.driftPer30Days);
            // A re-run's rate replaces its visit's, judged against the
            // visits before.
            if (s.visitRated) {
                // The last entry of rates is this visit's own. It must leave both containers
                // before the median is taken, or the re-run would be judged against itself.
                eraseSorted(s.sortedRates, s.rates.back());
                s.rates.pop_back();
            }
            if (s.rates.size() >= kRatesForMedian) {
                const double m = sortedMedian(s.sortedRates);
                // Earlier rates of 1, 2 and 4 have the median 2, so a rate of 4 is flagged. A
                // median of zero is left out because any rate at all would reach its double.
                if (m > 0 && rate >= 2 * m) point.flags |= kRateDoubled;
            }
            s.rates.push_back(rate);
            insertSorted(s.sortedRates, rate);
            s.visitRated = true;
            // rates keeps the order of arrival to know the oldest, sortedRates serves the median.
            // Both must lose the same value.
            if (s.rates.size() > rules_.keptEvents) {
                eraseSorted(s.sortedRates, s.rates.front());
                s.rates.pop_front();
            }
        }
        if (point.size) {
            const bool gain = s.factor.kind == FactorKind::Gain;
            const std::optional<double> threshold = thresholdOf(s, rules_, from);
            if (threshold && std::fabs(*point.size) > *threshold) point.flags |= kBeyondThreshold;
            // Sizes within the noise bound have no sign worth telling.
            const double noise = gain ? rules_.gainNoisePpm : rules_.countNoise;
            const int sign = *point.size > noise ? 1 : *point.size < -noise ? -1 : 0;
            // Counts changes in a row that switch direction. With noise 1, sizes of +5, -4 and +6
            // count 1, 2, 3 and raise the flag; a second change the same way starts again at 1,
            // and one within the noise at 0.
            s.alternating = sign != 0 && sign == -s.lastSign ? s.alternating + 1 : 1;
            if (sign == 0) s.alternating = 0;
            s.lastSign = sign;
            if (s.alternating >= 3) point.flags |= kSwings;
        }
        s.lastLeft = event.left;
        // An acknowledged factor ends the doubt about which of two values the calibrator holds.
        s.leftBeforeMaySet.reset();
        // A later adjustment in the same visit overwrites this, so the visit enters the trend and
        // the next drift with its last factor.
        s.visitLeft = event.left;
        s.visitLeftTime = time;
        s.trendCandidate = recent;
        s.lastAdjusted = time;
        s.lastAdjustmentFlags = point.flags;
        // Set but not cleared here: a small touch-up after a large adjustment must not hide the
        // step. closeVisit clears it.
        if ((point.flags & kBeyondThreshold) != 0) s.visitStep = true;
        break;
    }
    case FactorOutcome::Refused:
        ++s.refusals;
        if (const std::string* why = run.noteValue(kRefusedNote)) point.why = *why;
        break;
    case FactorOutcome::Failed:
        ++s.failures;
        point.why = failureOf(run);
        break;
    case FactorOutcome::Read:
        ++s.reads;
        break;
    case FactorOutcome::MaySet:
        // The value the calibrator may now hold: the next visit's change is
        // measured from it, not told as drift, and a factor found at the
        // value before it is no outside change either.
        ++s.failures;
        point.why = run.interrupted ? "interrupted: the factor may be set"
                                    : "sent, not acknowledged: the factor may be set";
        if (event.left) {
            // After several unacknowledged factors in a row the value before the first one is
            // kept. visitLeft is not touched, so an unconfirmed factor enters neither the trend
            // nor the drift's starting point.
            if (!s.leftBeforeMaySet) s.leftBeforeMaySet = s.lastLeft;
            s.lastLeft = event.left;
        }
        break;
    }
    if (recent) {
        for (const unsigned flag : kEveryFlag) {
            if ((point.flags & flag) == 0) continue;
            const std::size_t i = flagIndex(flag);
            // The time is noted when the count is still zero, so it is that of the first recent
            // event with this flag.
            if (s.recentFlagCount[i]++ == 0) s.recentFlagSince[i] = time;
        }
        s.recentFlags |= point.flags;
    }
    s.lastOutcome = event.outcome;
    s.points.push_back(std::move(point));
    // Just the list of points is cut. Totals such as visits and adjustments go on counting, and
    // dropped tells how many points are gone.
    if (s.points.size() > rules_.keptEvents) {
        s.points.pop_front();
        ++s.dropped;
    }
    return s;
}

const char* standingWord(Standing standing) {
    // The words are indexed by the value of Standing, so they must keep the order of its
    // enumerators.
    static constexpr const char* kWords[] = {"act", "watch", "no recent adjustment", "ok"};
    return kWords[static_cast<int>(standing)];
}

SeriesStatus statusOf(const Series& series, const SeriesRules& rules, std::int64_t asOf) {
    SeriesStatus status;
    status.trend = series.trend();
    status.threshold = thresholdOf(series, rules, series.value());
    const bool lastBeyond = (series.lastAdjustmentFlags & kBeyondThreshold) != 0;
    // A factor whose last adjustment was beyond the threshold is past it now:
    // a count of days until it would say otherwise.
    if (!lastBeyond && status.trend && status.threshold && series.lastAdjusted &&
        status.trend->slopePer30Days != 0) {
        // Time from the last adjustment to the threshold, less the time already passed. A
        // threshold of 50 at -10 in 30 days is reached after 150 days; 100 days after the
        // adjustment 50 remain. Zero or less means it is already reached.
        const double reachedAfter =
            *status.threshold / std::fabs(status.trend->slopePer30Days) * 30;
        const double since = static_cast<double>(asOf - *series.lastAdjusted) / kDaySeconds;
        status.daysUntilThreshold = finiteOrNone(reachedAfter - since);
    }
    status.intervalVisits = series.errorRates;
    // The target divided by the mean error a day. With a target of 70 and errors of 120 percent in
    // all over 600 days, that is 70 / 0.2 = 350 days.
    if (series.errorRates >= kIntervalVisits && series.errorDays > 0 && series.errorSum > 0)
        status.intervalDays =
            finiteOrNone(rules.targetPercent / (series.errorSum / series.errorDays));
    const bool recentAdjustment =
        series.lastAdjusted && inRecentWindow(rules, *series.lastAdjusted);
    const std::optional<double>& days = status.daysUntilThreshold;
    // The first case that holds decides, so the order below runs from the most pressing reason to
    // the least.
    if (series.lastVisitOutOfTolerance && series.visitStart &&
        inRecentWindow(rules, *series.visitStart)) {
        status.standing = Standing::Act;
        status.why = "found out of tolerance at its last visit";
    } else if (recentAdjustment && lastBeyond) {
        status.standing = Standing::Act;
        status.why = "its last adjustment was beyond the threshold";
    } else if (days && *days <= 0) {
        status.standing = Standing::Act;
        status.why = "at the trend's rate it has drifted beyond the threshold since its last "
                     "adjustment";
    } else if (days && *days <= kWatchDays) {
        status.standing = Standing::Watch;
        status.why = "it reaches the threshold within " +
                     std::to_string(static_cast<int>(kWatchDays)) + " days at the trend's rate";
    } else if (series.recentFlags != 0) {
        status.standing = Standing::Watch;
        status.why = "flagged in the recent window";
    } else if (series.lastOutcome == FactorOutcome::MaySet) {
        status.standing = Standing::Watch;
        status.why = "its last factor was sent and not acknowledged: it may be set";
    } else if (series.lastOutcome == FactorOutcome::Refused ||
               series.lastOutcome == FactorOutcome::Failed) {
        status.standing = Standing::Watch;
        status.why = series.lastOutcome == FactorOutcome::Refused ? "its last run was refused"
                                                                  : "its last run failed";
    } else if (!recentAdjustment) {
        status.standing = Standing::NoRecent;
        status.why = "not adjusted in the recent window";
    } else {
        // The standing keeps the value a new SeriesStatus starts with.
        status.why = "within its threshold";
    }
    return status;
}

// A strict order fit for sorting: the lower Standing value first, then series with a known number
// of days before those without, then fewer days. Two series equal in all this give false both
// ways.
bool needsMoreAttention(const SeriesStatus& a, const SeriesStatus& b) {
    if (a.standing != b.standing) return a.standing < b.standing;
    if (a.daysUntilThreshold.has_value() != b.daysUntilThreshold.has_value())
        return a.daysUntilThreshold.has_value();
    return a.daysUntilThreshold && *a.daysUntilThreshold < *b.daysUntilThreshold;
}

// Falls back from the instrument's name to the port, with the device in brackets if known, and to
// the program's name when there is no port either.
std::string calibratorOf(const HistoryRun& run) {
    if (!run.instrument.empty()) return run.instrument;
    if (run.port.empty()) return run.program;
    return run.device.empty() ? run.port : run.port + " (" + run.device + ")";
}

} // namespace caltrim
