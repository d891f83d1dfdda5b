// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/extctrl/report_tool.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/number_text.h"
#include "core/text_util.h"
#include "core/version.h"
#include "history/history.h"
#include "history/letter_factors.h"
#include "system/sha256.h"
#include "system/system_text.h"
#include "tools/extctrl/factor_maps.h"
#include "tools/extctrl/history_reader.h"
#include "tools/extctrl/report_chart.h"
#include "tools/extctrl/send_tool.h"

namespace caltrim::extctrl {
namespace {

// Seconds of one UTC day. It turns an --until given as a date alone into an exclusive end, and it
// is how far past the present clock a run's time may lie before its line counts as damaged.
constexpr std::int64_t kDay = 86400;

// The SHA-256 of the bytes handed over, worked out by a thread of its own
// while the history is parsed: on two cores a long history's hash then costs
// no time of the parse. The bytes go over in the reader's blocks, copied; at
// most kQueuedBlocks wait, so that memory stays bounded.
class ConcurrentHash {
public:
    // The thread starts in the constructor and waits at once for the first block, so the members
    // it uses must exist before it does; worker_ is therefore the last member declared.
    ConcurrentHash() : worker_([this] { work(); }) {}
    ConcurrentHash(const ConcurrentHash&) = delete;
    ConcurrentHash& operator=(const ConcurrentHash&) = delete;
    ~ConcurrentHash() { finish(); }

    // Called by the reading thread for each block. It blocks while kQueuedBlocks blocks wait, so a
    // parse faster than the hash is slowed down to it. Calls must come before hex(), which ends
    // the worker: after that nothing would empty the queue again.
    void add(std::string_view bytes) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return queue_.size() < kQueuedBlocks; });
        // The view points into the caller's buffer, so the bytes are copied into a string of the
        // queue's own; the worker may reach them only after the caller has moved on.
        queue_.emplace_back(bytes);
        ready_.notify_one();
    }
    // The digest of every byte added (lower-case hexadecimal).
    std::string hex() {
        // Joining the worker first has two effects: every queued block has gone into the hash, and
        // no other thread touches hash_ any more, so it can be read here without the lock.
        finish();
        return hash_.hex();
    }

private:
    static constexpr std::size_t kQueuedBlocks = 64;

    // Tells the worker that no more blocks come and waits for it to end. Both hex() and the
    // destructor call it, and the joinable() test lets the second call pass. The destructor's call
    // matters when the history is unreadable and hex() is never reached: destroying a thread that
    // is still joinable would terminate the program.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, so the change cannot fall between the worker's test of its
            // condition and its going to sleep, where the notification would be lost and the join
            // would wait forever.
            done_ = true;
        }
        ready_.notify_one();
        if (worker_.joinable()) worker_.join();
    }
    // The worker's loop: it takes one block at a time from the front, so the bytes are hashed in
    // the order they were added.
    void work() {
        for (;;) {
            std::string block;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return done_ || !queue_.empty(); });
                // The wait ends on a block or on done_, so an empty queue here means done_ is set
                // and everything was taken. Testing the queue and not done_ makes the worker
                // finish the waiting blocks before it leaves.
                if (queue_.empty()) return;
                block = std::move(queue_.front());
                queue_.pop_front();
            }
            room_.notify_one();
            // Outside the lock, so that add() can queue further blocks while this one is hashed;
            // holding the mutex here would put the two threads back in turn.
            hash_.add(block);
        }
    }

    Sha256 hash_;
    // Guards queue_ and done_. hash_ needs no lock, since the worker alone uses it until it has
    // been joined.
    std::mutex mutex_;
    // ready_ wakes the worker (a block has come, or the end); room_ wakes add() once a block has
    // left a full queue.
    std::condition_variable ready_, room_;
    std::deque<std::string> queue_;
    bool done_ = false;
    // Declared last because members are initialised in this order: the thread runs work() at once,
    // which uses the mutex, the conditions, the queue and done_.
    std::thread worker_;
};

// Folds ASCII letters only; other characters must match exactly. An empty `part` is found in every
// text.
bool containsIgnoringCase(const std::string& text, const std::string& part) {
    return asciiLower(text).find(asciiLower(part)) != std::string::npos;
}

// The period the options ask for, in seconds: [from, to).
struct Period {
    // An end that is not set leaves the period open on that side.
    std::optional<std::int64_t> from, to;
};

// A text that historyTime cannot read would leave its side open, as if the option were not given;
// reportOptionsProblem turns such options down, so it is to be asked first.
Period periodOf(const ReportOptions& options) {
    Period period;
    if (!options.since.empty()) period.from = historyTime(options.since);
    if (!options.until.empty()) {
        // The length tells the two forms apart: "2025-12-31" has 10 characters and becomes
        // 2026-01-01 00:00:00 as the exclusive end, while "2025-12-31T18:00:00Z" becomes 18:00:01,
        // so that a run at 18:00:00 sharp is still in.
        period.to = historyTime(options.until);
        // A date alone takes in its whole day; a time is the last second in.
        if (period.to) *period.to += options.until.size() == 10 ? kDay : 1;
    }
    return period;
}

// What the summary counts for one program on one port.
struct SummaryRow {
    // Adjustments are counted per factor event, so one run can add several; each of the other
    // counts grows by at most one per run, however many of its commands or events match.
    std::size_t runs = 0, adjustments = 0, bandExceeded = 0, outOfRange = 0, failedQueries = 0,
                portErrors = 0, notWritten = 0, outOfTolerance = 0;
};

struct Report {
    // The book takes its rules at construction, so they must be complete by then, the start of the
    // recent window included.
    explicit Report(const SeriesRules& rules) : book(rules) {}
    SeriesBook book;
    // Keyed by program and port. The map's order is the order of the summary table's rows, and its
    // references stay valid while rows are added, which take() uses.
    std::map<std::pair<std::string, std::string>, SummaryRow> summary;
    // The first kNamedDamagedLines damaged lines, and how many there were.
    std::vector<std::pair<int, std::string>> damaged;
    std::size_t damagedLines = 0;
    // What the page's heading names: the history's absolute path, the lines
    // it read, when it was made.
    std::string absolutePath, sha256;
    std::size_t linesRead = 0;
    std::int64_t madeAt = 0;
    // The recent window: from recentFrom to asOf, the newest run taken.
    std::optional<std::int64_t> recentFrom, asOf;
    std::size_t runs = 0, unknownPrograms = 0;
    // The times of the oldest and the newest run taken, set together: `last` has a value whenever
    // `first` has one, and writeHtml tests only `first`.
    std::optional<std::int64_t> first, last;
    // Where each event goes as a CSV row when it is derived (every event, in
    // the order of the history, without holding any), or null.
    std::ostream* csv = nullptr;
    // The commands sent by hand (extctrl send) and accepted, per calibrator,
    // in time order: what may explain a factor found changed.
    struct ManualSend {
        std::int64_t time = 0;
        std::string command, operatorName;
    };
    std::map<std::string, std::vector<ManualSend>> sends;
};

void writeCsvRow(const Series& series, const SeriesPoint& p, std::ostream& out);

// Whether the options take a run at `time` into the report.
bool kept(const ReportOptions& options, const Period& period, const HistoryRun& run,
          std::int64_t time) {
    // A filter left empty lets everything through. The program must match exactly, the port
    // regardless of ASCII case, and the instrument may be any part of the calibrator's name. The
    // time is tested against the half-open period, so a run at period.to itself is out.
    if (!options.program.empty() && run.program != options.program) return false;
    if (!options.port.empty() && asciiLower(run.port) != asciiLower(options.port)) return false;
    if (!options.instrument.empty() && !containsIgnoringCase(calibratorOf(run), options.instrument))
        return false;
    return !(period.from && time < *period.from) && !(period.to && time >= *period.to);
}

std::string timeText(std::int64_t time);

// A factor found changed: the commands sent by hand (extctrl send) to its
// calibrator since the series' event before it may be what changed it, and
// are named in the event's note.
void noteManualSends(const Report& report, const std::string& calibrator, std::int64_t before,
                     SeriesPoint& point) {
    // The sends on record come from runs that take() has seen, hence only from those the options
    // keep: a report narrowed to another program has none to name.
    const auto it = report.sends.find(calibrator);
    if (it == report.sends.end()) return;
    std::string sent;
    for (const Report::ManualSend& send : it->second) {
        // The window excludes the event before and includes the event itself. With the event
        // before at 100 and this one at 200, sends at 150 and 200 are named and one at 100 is not,
        // since it was there for the earlier event to find.
        if (send.time > point.time || send.time <= before) continue;
        if (!sent.empty()) sent += "; ";
        sent += send.command + " at " + timeText(send.time) +
                (send.operatorName.empty() ? "" : " by " + send.operatorName);
    }
    if (sent.empty()) return;
    // The note may already hold the event's own reason; the sends are added after it.
    if (!point.why.empty()) point.why += "; ";
    point.why += "sent by hand (" + std::string(kSendProgram) + ") since the event before: " + sent;
}

// One run the options keep, into the summary and the series.
void take(Report& report, const HistoryRun& run, std::int64_t time) {
    // Runs must come in time order, as writeReport sorts them: the series' previous point is taken
    // for the event before, and the sends that may explain a change must already be in
    // report.sends. One run feeds the summary row, the sends, the series and, when asked for, the
    // CSV.
    const std::string calibrator = calibratorOf(run);
    ++report.runs;
    report.first = std::min(report.first.value_or(time), time);
    report.last = std::max(report.last.value_or(time), time);
    SummaryRow& row = report.summary[{run.program, run.port}];
    ++row.runs;
    // Also keeps sends whose outcome leaves open whether the command took effect, since those may
    // have changed the factor as well.
    if (run.program == kSendProgram) {
        for (const HistoryRun::Command& c : run.commands)
            if (c.outcome == kAcceptedOutcome || mayHaveSet(c.outcome))
                report.sends[calibrator].push_back({time, c.command, run.operatorName});
    }

    std::vector<FactorEvent> events;
    // A program without a family map gives no factor events. Its run still counts in the summary
    // row and in unknownPrograms, which the page mentions below the summary.
    if (const FamilyMap* family = familyOf(run.program)) {
        events = family->map(run);
        bool outOfTolerance = false;
        for (const FactorEvent& event : events) {
            if (event.outcome == FactorOutcome::Adjusted) ++row.adjustments;
            Series& series = report.book.add(calibrator, family->family, time, run, event);
            // The event just added is the series' last point, with the flags the book gave it
            // against the points before. The reference is used only within this pass, as the next
            // add may move the points.
            SeriesPoint& point = series.points.back();
            if ((point.flags & kOutOfTolerance) != 0) outOfTolerance = true;
            if ((point.flags & kChangedOutside) != 0) {
                // Since the series' event before (or ever, for its first kept).
                const std::int64_t before = series.points.size() > 1
                                                ? series.points[series.points.size() - 2].time
                                                : std::numeric_limits<std::int64_t>::min();
                noteManualSends(report, calibrator, before, point);
            }
            // Written after the note on sends by hand, so that the CSV's "why" column has it too.
            // Each row goes out at once, which is why the CSV can list events that a series later
            // drops.
            if (report.csv) writeCsvRow(series, series.points.back(), *report.csv);
        }
        // Counted once per run: a run whose one reading gives several flagged factor events is
        // still one finding out of tolerance.
        row.outOfTolerance += outOfTolerance ? 1 : 0;
    } else {
        ++report.unknownPrograms;
    }
    if (const std::string* refused = run.noteValue(kRefusedNote)) {
        // The note begins with its reason. A refusal that does not begin with the out-of-range
        // reason is counted as an exceeded band.
        if (refused->starts_with(kValueOutOfRange)) {
            ++row.outOfRange;
        } else {
            ++row.bandExceeded;
        }
    }
    // A factor command that was not accepted already shows as an event of its series, so it must
    // not count as a failed query as well. For a program without a family map `events` is empty,
    // and every command not accepted counts as a query.
    const auto isFactorCommand = [&](const std::string& command) {
        return std::any_of(events.begin(), events.end(),
                           [&](const FactorEvent& e) { return e.command == command; });
    };
    bool failedQuery = false, portError = false;
    for (const HistoryRun::Command& c : run.commands) {
        if (c.outcome == kPortErrorOutcome) portError = true;
        if (c.outcome == kNotAcceptedOutcome && !isFactorCommand(c.command)) failedQuery = true;
    }
    row.failedQueries += failedQuery ? 1 : 0;
    row.portErrors += portError ? 1 : 0;
    // A run without a verdict says nothing about its record and is not counted; only a verdict
    // that says "not written" is.
    row.notWritten += run.verdict && !run.verdict->written ? 1 : 0;
}

// This and the next two functions fix the number of decimals, so that they fit the one-argument
// form optionalText takes.
std::string fixed3(double value) {
    return fixedNumberText(value, 3);
}

std::string fixed1(double value) {
    return fixedNumberText(value, 1);
}

std::string plain(double value) {
    return plainNumberText(value);
}

// No value gives an empty cell, never a zero, so a reader can tell "not known" from a measured 0.
std::string optionalText(const std::optional<double>& value, std::string (*form)(double)) {
    return value ? form(*value) : std::string();
}

const char* outcomeWord(FactorOutcome outcome) {
    switch (outcome) {
    case FactorOutcome::Adjusted:
        return "adjusted";
    case FactorOutcome::Refused:
        return "refused";
    case FactorOutcome::Failed:
        return "failed";
    case FactorOutcome::Read:
        return "read";
    case FactorOutcome::MaySet:
        return "may be set";
    }
    return "";
}

const char* unitOf(const Series& series) {
    // Gain factors are compared in parts per million of unity, other factors in counts. Table
    // heads, sizes, trend and threshold all use this one unit for a series.
    return series.factor.kind == FactorKind::Gain ? "ppm" : "counts";
}

// A UTC time for the page: "YYYY-MM-DD HH:MM".
std::string timeText(std::int64_t time) {
    // The first 16 characters are the date, a separator and hours and minutes; the separator at
    // position 10 becomes a blank. Seconds are cut off, not rounded.
    std::string text = utcTimeText(time).substr(0, 16);
    text[10] = ' ';
    return text;
}

// The same time of day `months` calendar months before `time` (the last day
// of a shorter month).
std::int64_t monthsBefore(std::int64_t time, int months) {
    // Months are counted from year 0, so that borrowing from the year needs no case of its own:
    // March 2025 is 2025 * 12 + 2 = 24302, and 12 months less is 24290, which divides back into
    // 2024 and remainder 2, March again.
    const std::string text = utcTimeText(time);
    const int year = std::stoi(text.substr(0, 4)), month = std::stoi(text.substr(5, 2));
    const int index = year * 12 + month - 1 - months;
    // The seconds since midnight, put back on the date found below so that the window starts at
    // the same time of day as it ends.
    const std::int64_t timeOfDay = time - utcSeconds(text.substr(0, 10)).value_or(time);
    // Tries the same day first and steps down until the date exists. One month before 2025-03-31
    // it tries February 31, 30 and 29, and 2025-02-28 is the first that utcSeconds accepts.
    for (int day = std::stoi(text.substr(8, 2)); day >= 1; --day) {
        char date[32];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", index / 12, index % 12 + 1, day);
        if (const auto start = utcSeconds(date)) return *start + timeOfDay;
    }
    // Reached only if no day of that month could be read as a date; the window then has no length.
    return time;
}

// ---- CSV ----

constexpr const char* kCsvHeader =
    "calibrator,family,factor,kind,time,outcome,found,left,size,unit,days,driftPer30Days,flags,"
    "program,port,command,why,outsideChange,asFoundError,errorPer30Days,nominal,reading,"
    "percentOfSpec,operator,version\n";

// The fields stand in the order of kCsvHeader, 25 of each; a column added or moved in one must be
// changed in the other. Texts that come from the history pass through spreadsheetText, and
// csvField then quotes each field for the CSV. Found, left and the as-found error keep their plain
// form, while derived values are cut to three decimals.
void writeCsvRow(const Series& series, const SeriesPoint& p, std::ostream& out) {
    const std::vector<std::string> fields = {
        spreadsheetText(series.calibrator),
        spreadsheetText(series.family),
        spreadsheetText(series.factor.name),
        series.factor.kind == FactorKind::Gain ? "gain" : "count",
        utcTimeText(p.time),
        outcomeWord(p.outcome),
        optionalText(p.found, plain),
        optionalText(p.left, plain),
        optionalText(p.size, fixed3),
        unitOf(series),
        optionalText(p.days, fixed3),
        optionalText(p.driftPer30Days, fixed3),
        flagText(p.flags),
        spreadsheetText(p.program),
        spreadsheetText(p.port),
        spreadsheetText(p.command),
        spreadsheetText(p.why),
        optionalText(p.outsideChange, fixed3),
        optionalText(p.asFoundError, plain),
        optionalText(p.errorPer30Days, fixed3),
        spreadsheetText(p.nominal),
        spreadsheetText(p.reading),
        p.percentOfSpec ? std::to_string(*p.percentOfSpec) : std::string(),
        spreadsheetText(p.operatorName),
        spreadsheetText(p.version)};
    std::string line;
    for (const std::string& field : fields) {
        // The first field is known by its address, so the loop must go over references; a copy
        // would put a comma before the first field too.
        if (&field != &fields.front()) line += ',';
        line += csvField(field);
    }
    out << line << "\n";
}

// ---- HTML ----

std::string html(const std::string& text) {
    // For element text and for attributes in double quotes. Line breaks are shown as the two
    // visible characters \r or \n, so that a command's terminator can be read in the tables; other
    // control characters become a blank.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            // Compared as unsigned: where char is signed, the bytes of a UTF-8 character are
            // negative and would all pass for control characters, blanking every non-ASCII letter.
            if (static_cast<unsigned char>(c) < 0x20) {
                out += ' ';
            } else {
                out += c;
            }
        }
    }
    return out;
}

// The event tables open and close without a script: a hidden checkbox, its label and the events'
// div must follow one another directly in writeSeries, as the sibling selectors depend on that
// order. In print every table is shown, whatever its checkbox says. The status classes of the
// overview's cells come from standingClass.
constexpr const char* kStyle = R"(
body { font-family: "DejaVu Sans", Verdana, sans-serif; margin: 2em; color: #222; background: #fff; }
h1 { font-size: 1.6em; margin-bottom: 0.2em; }
h2 { font-size: 1.25em; margin-top: 2em; border-bottom: 1px solid #ccc; }
h3 { font-size: 1.05em; margin-bottom: 0.3em; }
p.period { color: #555; }
p.period code { font-size: 0.9em; word-break: break-all; }
table { border-collapse: collapse; font-size: 0.85em; margin: 0.5em 0; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: right; }
th { background: #f0f0f0; }
td.text, th.text { text-align: left; }
tr.refused td { background: #fff4e0; }
tr.failed td { background: #fde8e8; }
tr.flagged td { font-weight: bold; }
td.status { text-align: center; font-weight: bold; white-space: nowrap; }
td.act { background: #f4b4b4; color: #700; }
td.watch { background: #fbdd9a; color: #640; }
td.norecent { background: #dcdcdc; color: #444; }
td.ok { background: #bfe5c4; color: #164; }
section.series { margin: 1.5em 0 2.5em 0; }
div.charts { display: flex; flex-wrap: wrap; gap: 1em; }
div.chart { flex: 1 1 560px; max-width: 760px; }
div.chart svg { width: 100%; height: auto; }
input.toggle { display: none; }
label.toggle { cursor: pointer; color: #555; display: block; margin-top: 0.5em; }
label.toggle::before { content: "\25b8  "; }
input.toggle:checked + label.toggle::before { content: "\25be  "; }
input.toggle:not(:checked) + label.toggle + div.events { display: none; }
ul.flags li { color: #a00; }
span.flag { color: #a00; }
td.zero { color: #999; }
div.signoff { margin-top: 3em; }
table.signoff th { width: 10em; text-align: left; }
table.signoff td { width: 28em; height: 2.2em; }
table.signoff td.choice { height: auto; }
@page { size: A4; margin: 14mm 12mm 16mm 12mm;
  @bottom-right { content: "Page " counter(page) " of " counter(pages); font-size: 8pt; color: #555; } }
@media print {
  body { margin: 0; font-size: 9pt; }
  h2, h3, label.toggle { break-after: avoid; page-break-after: avoid; }
  div.lead, table.overview tr, table.events tr, table.attention tr, div.closing { break-inside: avoid; page-break-inside: avoid; }
  div.chart { flex: 1 1 100%; max-width: none; }
  label.toggle::before { content: ""; }
  input.toggle:not(:checked) + label.toggle + div.events { display: block; }
}
)";

// A text as a CSS string: quotes, backslashes, controls and markup
// characters escaped, so that nothing a history holds ends the string or the
// style sheet.
std::string cssString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Escaping the angle brackets keeps a "</style>" in a station's name from ending the style
        // element, which the HTML parser looks for before any CSS is read.
        if (u < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || u == 0x7f) {
            char escape[8];
            // The blank after the number ends the escape and is swallowed by CSS. Without it a
            // quote followed by "a" would read as the single number 22a; with it, it is \22 and
            // then the letter.
            std::snprintf(escape, sizeof escape, "\\%x ", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The counts stand in the same order in the table's head, in each row's list and in the list of
// totals, so a new count needs a place in all three and in the sum. The totals are those of the
// rows, not counted apart.
void writeSummary(const Report& report, std::ostream& out) {
    out << "<h2>Summary of the period</h2>\n"
        << "<table class=\"summary\">\n<thead><tr><th class=\"text\">Program</th>"
           "<th class=\"text\">Port</th><th>Runs</th><th>Adjustments sent</th>"
           "<th>Refused: band exceeded</th><th>Refused: value out of range</th>"
           "<th>Failed queries</th><th>Port errors</th><th>Records not written</th>"
           "<th>Found out of tolerance</th></tr>"
           "</thead>\n<tbody>\n";
    SummaryRow total;
    for (const auto& [key, row] : report.summary) {
        out << "<tr><td class=\"text\">" << html(key.first) << "</td><td class=\"text\">"
            << html(key.second) << "</td>";
        for (const std::size_t n :
             {row.runs, row.adjustments, row.bandExceeded, row.outOfRange, row.failedQueries,
              row.portErrors, row.notWritten, row.outOfTolerance}) {
            out << (n == 0 ? "<td class=\"zero\">" : "<td>") << n << "</td>";
        }
        out << "</tr>\n";
        total.runs += row.runs;
        total.adjustments += row.adjustments;
        total.bandExceeded += row.bandExceeded;
        total.outOfRange += row.outOfRange;
        total.failedQueries += row.failedQueries;
        total.portErrors += row.portErrors;
        total.notWritten += row.notWritten;
        total.outOfTolerance += row.outOfTolerance;
    }
    out << "</tbody>\n<tfoot><tr><th class=\"text\" colspan=\"2\">All</th>";
    for (const std::size_t n :
         {total.runs, total.adjustments, total.bandExceeded, total.outOfRange, total.failedQueries,
          total.portErrors, total.notWritten, total.outOfTolerance}) {
        out << "<th>" << n << "</th>";
    }
    out << "</tr></tfoot>\n</table>\n";
}

std::string seriesTitle(const Series& series) {
    // Plain text, not markup: whoever puts it on the page passes it through html().
    return series.calibrator + " \u00b7 " + series.family + " \u00b7 " + series.factor.name;
}

// A UTC date for the page: "YYYY-MM-DD".
std::string dateText(std::int64_t time) {
    return utcTimeText(time).substr(0, 10);
}

// The flags of the series' adjustments in the recent window: how many of
// each and since when ("swings ×3 since 2025-02-14").
std::string recentFlagText(const Series& series) {
    std::string out;
    // recentFlagCount and recentFlagSince run parallel to kEveryFlag, so one index reads all
    // three; writeSeries gets the same index from flagIndex.
    for (std::size_t i = 0; i < std::size(kEveryFlag); ++i) {
        if (series.recentFlagCount[i] == 0) continue;
        if (!out.empty()) out += "; ";
        out += flagText(kEveryFlag[i]) + " \u00d7" + std::to_string(series.recentFlagCount[i]) +
               " since " + dateText(series.recentFlagSince[i]);
    }
    return out;
}

// A signed number with one decimal ("+20.1", "-3.0").
std::string signed1(double value) {
    const std::string text = fixed1(value);
    // The sign is read from the rounded text and not from the value, so a zero is shown as "+0.0"
    // and no number gets two signs.
    return text.front() == '-' ? text : "+" + text;
}

// The trend as the page tells it: "+20.1 ± 0.4" (k = 2), or the slope alone.
std::string trendText(const Trend& trend) {
    std::string text = signed1(trend.slopePer30Days);
    if (trend.uncertaintyPer30Days) text += " \u00b1 " + fixed1(*trend.uncertaintyPer30Days);
    return text;
}

// The overview's colour of a standing (Standing's order).
const char* standingClass(Standing standing) {
    // Indexed by the enumerator's value, so the list must follow Standing's order and grow with
    // it; the names are the td classes of kStyle.
    static constexpr const char* kClasses[] = {"act", "watch", "norecent", "ok"};
    return kClasses[static_cast<int>(standing)];
}

// A series with its place on the page (its section's number) and standing.
struct Ranked {
    // Counted from 1 in the book's order, before the rows are sorted. It makes the "series-N"
    // anchors, so links from any table hit the right section whatever the ranking.
    std::size_t index = 0;
    // Points into the report's book, so the report must outlive the row and take no further run
    // while it is used.
    const Series* series = nullptr;
    SeriesStatus status;
};

// Gives each series its number and its standing as of the newest run, then sorts by the attention
// needed. Without a run taken there is no series either, so the 0 in place of asOf is never used.
// The stable sort leaves equally urgent series in the book's order.
std::vector<Ranked> ranked(const Report& report) {
    std::vector<Ranked> rows;
    std::size_t index = 0;
    for (const auto& [key, series] : report.book.series())
        rows.push_back(
            {++index, &series, statusOf(series, report.book.rules(), report.asOf.value_or(0))});
    std::stable_sort(rows.begin(), rows.end(), [](const Ranked& a, const Ranked& b) {
        return needsMoreAttention(a.status, b.status);
    });
    return rows;
}

constexpr double kLongDays = 3650;

// Days for a table: beyond ten years the number says no more than that.
std::string daysText(double days) {
    // Exactly 3650 days still prints as a number; 3651 becomes "over 3650".
    if (days > kLongDays) return "over " + fixedNumberText(kLongDays, 0);
    return fixedNumberText(days, 0);
}

// The as-found error of a series' last visit that had one, if kept.
const SeriesPoint* lastErrorPoint(const Series& series) {
    // Searches from the newest point back and returns null when no kept point has an error. The
    // last visit need not be the last point, as an event without an error on record may follow it.
    for (auto it = series.points.rbegin(); it != series.points.rend(); ++it)
        if (it->asFoundError) return &*it;
    return nullptr;
}

std::string percentText(double percent) {
    return plain(percent) + " %";
}

std::string intervalText(const SeriesStatus& status) {
    if (status.intervalDays) return daysText(*status.intervalDays);
    // Tells two reasons for having no interval apart: enough visits but no growth of the error to
    // project, or fewer than kIntervalVisits. The unit is left to the caller, which adds "days"
    // only when there is a number.
    if (status.intervalVisits >= kIntervalVisits) return "no error growth seen";
    return "too few visits";
}

void writeOverview(const std::vector<Ranked>& rows, std::ostream& out) {
    out << "<h2>Worst first</h2>\n";
    if (rows.empty()) {
        out << "<p>No factor series in the period.</p>\n";
        return;
    }
    out << "<table class=\"overview\">\n<thead><tr><th class=\"text\">Status</th>"
           "<th class=\"text\">Calibrator \u00b7 family \u00b7 factor</th>"
           "<th class=\"text\">Last adjusted (UTC)</th><th>Last as found</th>"
           "<th>Drift of as left per 30 days, recent window (k = 2)</th><th>Threshold</th>"
           "<th>Days until the threshold</th><th>As found at the last visit (% of spec)</th>"
           "<th>Interval the data support (days)</th>"
           "<th class=\"text\">Flags in the recent window</th>"
           "<th class=\"text\">Why</th></tr></thead>\n<tbody>\n";
    for (const Ranked& row : rows) {
        const Series& series = *row.series;
        const SeriesStatus& status = row.status;
        const char* unit = unitOf(series);
        out << "<tr><td class=\"status " << standingClass(status.standing) << "\">"
            << standingWord(status.standing) << "</td><td class=\"text\"><a href=\"#series-"
            << row.index << "\">" << html(seriesTitle(series)) << "</a></td><td class=\"text\">"
            << (series.lastAdjusted ? timeText(*series.lastAdjusted) : std::string("never"))
            << "</td><td>" << optionalText(series.lastFound, plain) << "</td><td>"
            << (status.trend ? trendText(*status.trend) + " " + unit : std::string()) << "</td><td>"
            << (status.threshold ? "\u00b1" + plain(*status.threshold) + " " + unit : std::string())
            << "</td><td>";
        // Days come from the trend when there is one to project; zero or less means that the
        // threshold has been passed. Without such a figure the cell can still say that the last
        // adjustment itself was beyond it, and otherwise stays empty.
        if (const auto& days = status.daysUntilThreshold) {
            out << daysText(*days) << (*days <= 0 ? " (past)" : "");
        } else if ((series.lastAdjustmentFlags & kBeyondThreshold) != 0) {
            out << "beyond already";
        }
        out << "</td><td>";
        if (const SeriesPoint* p = lastErrorPoint(series))
            out << ((p->flags & kOutOfTolerance) != 0 ? "<span class=\"flag\">" : "<span>")
                << percentText(*p->asFoundError) << "</span>";
        out << "</td><td>" << intervalText(status)
            << "</td><td class=\"text\"><span class=\"flag\">" << html(recentFlagText(series))
            << "</span></td><td class=\"text\">" << html(status.why) << "</td></tr>\n";
    }
    out << "</tbody>\n</table>\n";
}

constexpr std::size_t kAttentionRows = 50;

// The events a lab must assess first: visits found out of tolerance and
// factors changed outside the record, every series' kept ones, oldest first.
void writeAttention(const std::vector<Ranked>& rows, std::ostream& out) {
    // Pointers into `rows` and into the series' points, good only while this function runs;
    // copying the points would cost more than the table needs.
    struct Event {
        const Ranked* row;
        const SeriesPoint* point;
    };
    std::vector<Event> oot, outside;
    for (const Ranked& row : rows) {
        for (const SeriesPoint& p : row.series->points) {
            // An event with both flags is listed in both tables, since each asks for a different
            // assessment.
            if ((p.flags & kOutOfTolerance) != 0) oot.push_back({&row, &p});
            if ((p.flags & kChangedOutside) != 0) outside.push_back({&row, &p});
        }
    }
    const auto byTime = [](const Event& a, const Event& b) {
        return a.point->time < b.point->time;
    };
    std::stable_sort(oot.begin(), oot.end(), byTime);
    std::stable_sort(outside.begin(), outside.end(), byTime);
    // The newest kAttentionRows of each; the series' tables and the CSV
    // hold the rest.
    const auto newest = [](const std::vector<Event>& events) {
        // The events are sorted oldest first, so the newest are the tail. Of 60 events the last 50
        // are taken, the 11th to the 60th, still oldest first; min() keeps a shorter list from
        // reaching before its begin.
        return std::vector<Event>(
            events.end() - static_cast<std::ptrdiff_t>(std::min(events.size(), kAttentionRows)),
            events.end());
    };
    const auto more = [](const std::vector<Event>& events) {
        if (events.size() <= kAttentionRows) return std::string();
        return "<p>The newest " + std::to_string(kAttentionRows) + " of " +
               std::to_string(events.size()) +
               " are listed; the series' tables and extctrl report --csv hold the rest.</p>\n";
    };
    const auto seriesLink = [](const Ranked& row) {
        return "<a href=\"#series-" + std::to_string(row.index) + "\">" +
               html(seriesTitle(*row.series)) + "</a>";
    };
    out << "<section id=\"out-of-tolerance\">\n<h2>Out of tolerance as found</h2>\n";
    if (oot.empty()) {
        out << "<p>No visit in the period was found beyond its tolerance.</p>\n";
    } else {
        out << "<p>At these visits the host found the reading beyond the test point's "
               "tolerance before the adjustment: assess the measurements made with the "
               "calibrator since its previous visit.</p>\n<table class=\"attention\">\n<thead><tr>"
               "<th class=\"text\">Time (UTC)</th><th class=\"text\">Calibrator \u00b7 family "
               "\u00b7 factor</th><th class=\"text\">Nominal</th><th class=\"text\">Reading</th>"
               "<th>As-found error (% of spec)</th><th class=\"text\">Program"
               "</th><th class=\"text\">Operator</th><th class=\"text\">Outcome</th></tr>"
               "</thead>\n<tbody>\n";
        // The as-found error is read without a test: a point flagged kOutOfTolerance must have
        // one, as the flag is a judgement on that error.
        for (const Event& e : newest(oot))
            out << "<tr class=\"failed\"><td class=\"text\">" << timeText(e.point->time)
                << "</td><td class=\"text\">" << seriesLink(*e.row) << "</td><td class=\"text\">"
                << html(e.point->nominal) << "</td><td class=\"text\">" << html(e.point->reading)
                << "</td><td>" << percentText(*e.point->asFoundError) << "</td><td class=\"text\">"
                << html(e.point->program) << "</td><td class=\"text\">"
                << html(e.point->operatorName) << "</td><td class=\"text\">"
                << outcomeWord(e.point->outcome) << "</td></tr>\n";
        out << "</tbody>\n</table>\n" << more(oot);
    }
    out << "</section>\n<section id=\"outside-changes\">\n<h2>Changed outside the record</h2>\n";
    if (outside.empty()) {
        out << "<p>Every factor was found as it was last left.</p>\n";
    } else {
        out << "<p>These factors were found other than they were last left: something set them "
               "without a history line (a command by hand, another station, a reset). The "
               "event across the gap is marked: the size of that adjustment includes the change "
               "(it starts from the changed factor), while the drift, from as left to as left, "
               "does not.</p>\n<table class=\"attention"
               "\">\n<thead><tr><th class=\"text\">Time (UTC)</th><th class=\"text\">Calibrator "
               "\u00b7 family \u00b7 factor</th><th>As found</th><th>Change since last left"
               "</th><th class=\"text\">Program</th><th class=\"text\">Note</th></tr></thead>"
               "\n<tbody>\n";
        for (const Event& e : newest(outside))
            out << "<tr class=\"refused\"><td class=\"text\">" << timeText(e.point->time)
                << "</td><td class=\"text\">" << seriesLink(*e.row) << "</td><td>"
                << optionalText(e.point->found, plain) << "</td><td>"
                << (e.point->outsideChange
                        ? signed1(*e.point->outsideChange) + " " + unitOf(*e.row->series)
                        : std::string())
                << "</td><td class=\"text\">" << html(e.point->program)
                << "</td><td class=\"text\">" << html(e.point->why) << "</td></tr>\n";
        out << "</tbody>\n</table>\n" << more(outside);
    }
    out << "</section>\n";
}

// Per calibrator, the shortest interval its series support.
void writeIntervals(const std::vector<Ranked>& rows, const SeriesRules& rules, std::ostream& out) {
    // `series` counts all series of the calibrator and `rated` those with an interval; `row` is
    // the series with the shortest one, or null while none has any.
    struct Shortest {
        const Ranked* row = nullptr;
        std::size_t series = 0, rated = 0;
    };
    std::map<std::string, Shortest> calibrators;
    for (const Ranked& row : rows) {
        Shortest& c = calibrators[row.series->calibrator];
        ++c.series;
        if (!row.status.intervalDays) continue;
        ++c.rated;
        // Strictly less, so on a tie the series that stands first in the ranking is named. Series
        // with 200 days, 120 days and no interval give 120 days and "2 of 3".
        if (!c.row || *row.status.intervalDays < *c.row->status.intervalDays) c.row = &row;
    }
    if (calibrators.empty()) return;
    out << "<h2>Suggested intervals</h2>\n<p>For each series, the days after an adjustment at "
           "which the host's as-found error reaches "
        << plain(rules.targetPercent)
        << " % of the tolerance at the rate of the recent window (the errors found over "
           "the days they grew); for each calibrator the shortest of its series. A series needs "
        << kIntervalVisits
        << " visits after an adjustment with the host's error on record.</p>\n"
           "<table class=\"intervals\">\n<thead><tr><th class=\"text\">Calibrator</th>"
           "<th>Interval (days)</th><th class=\"text\">Set by</th><th>Series with a rate</th>"
           "</tr></thead>\n<tbody>\n";
    for (const auto& [name, c] : calibrators) {
        out << "<tr><td class=\"text\">" << html(name) << "</td><td>"
            << (c.row ? daysText(*c.row->status.intervalDays) : std::string("too few visits"))
            << "</td><td class=\"text\">"
            << (c.row ? "<a href=\"#series-" + std::to_string(c.row->index) + "\">" +
                            html(c.row->series->family + " \u00b7 " + c.row->series->factor.name) +
                            "</a>"
                      : std::string())
            << "</td><td>" << c.rated << " of " << c.series << "</td></tr>\n";
    }
    out << "</tbody>\n</table>\n";
}

// Event tables up to this long are shown open.
constexpr std::size_t kOpenTableRows = 40;
// A table shows a series' last events up to this many; the CSV has them all.
constexpr std::size_t kTableRows = 100;

// One section: the lead with status, counts and charts, then the list of recent flags, then the
// event table. The lead is a div of its own so that the print style can keep it whole on a page.
// The counts cover the whole series, while charts and table can show only the points still kept.
void writeSeries(const Ranked& ranked, const SeriesRules& rules, std::ostream& out) {
    const Series& series = *ranked.series;
    const SeriesStatus& status = ranked.status;
    const std::size_t index = ranked.index;
    const char* unit = unitOf(series);
    out << "<section class=\"series\" id=\"series-" << index << "\">\n<div class=\"lead\">\n<h3>"
        << html(seriesTitle(series)) << "</h3>\n<p>Status: " << standingWord(status.standing)
        << " (" << html(status.why) << "). " << series.adjustments << " adjustment"
        << (series.adjustments == 1 ? "" : "s") << " in " << series.visits << " visit"
        << (series.visits == 1 ? "" : "s") << ", " << series.refusals << " refused, "
        << series.failures << " failed";
    if (series.reads > 0) out << ", " << series.reads << " read back";
    out << "; sizes in " << unit;
    if (const auto m = series.medianRate())
        out << "; median drift " << fixed1(*m) << " " << unit << " per 30 days";
    if (status.trend) {
        out << "; trend of the factor as left over the recent window " << trendText(*status.trend)
            << " " << unit << " per 30 days";
        if (status.trend->uncertaintyPer30Days) out << " (k = 2)";
        out << " from " << status.trend->points << " visits";
        if (const std::size_t steps = status.trend->steps(); steps > 0)
            out << " (" << steps << " step" << (steps == 1 ? "" : "s")
                << " beyond the threshold taken out as levels of their own)";
    }
    out << "; interval the data support: " << intervalText(status);
    if (status.intervalDays) out << " days";
    out << ".";
    if (series.dropped > 0)
        out << " The charts show the last " << series.points.size() << " events; " << series.dropped
            << " earlier ones are counted only.";
    out << "</p>\n<div class=\"charts\">\n<div class=\"chart\">\n"
        << seriesChartSvg(series, status) << "\n</div>\n";
    // These two charts come back empty when the series has nothing for them, and their box is then
    // left out; the first chart is always drawn.
    if (const std::string sizes = sizeChartSvg(series, status); !sizes.empty())
        out << "<div class=\"chart\">\n" << sizes << "\n</div>\n";
    if (const std::string errors = errorChartSvg(series, rules); !errors.empty())
        out << "<div class=\"chart\">\n" << errors << "\n</div>\n";
    out << "</div>\n</div>\n";
    if (series.recentFlags != 0) {
        out << "<ul class=\"flags\">\n";
        // Turns a flag's bit into the index of its count and first date. Called only for flags set
        // in recentFlags, so that the date is one that was recorded.
        const auto since = [&](unsigned flag) {
            const std::size_t i = flagIndex(flag);
            return " (\u00d7" + std::to_string(series.recentFlagCount[i]) + " since " +
                   dateText(series.recentFlagSince[i]) + ")";
        };
        // The threshold is told in the terms it was set in: ppm for a gain factor, counts where a
        // count threshold is given, and otherwise a share of the factor's value. Ten thousand ppm
        // are one percent, so 1000 ppm reads as 0.1 %.
        if (series.recentFlags & kBeyondThreshold) {
            out << "<li>An adjustment beyond "
                << (series.factor.kind == FactorKind::Gain
                        ? plain(rules.gainThresholdPpm) + " ppm of unity"
                    : rules.countThreshold
                        ? plain(*rules.countThreshold) + " counts"
                        : plain(rules.gainThresholdPpm / 1e4) + " % of the factor's value")
                << since(kBeyondThreshold)
                << ": a real correction or a fault of the test point; check the standard.</li>\n";
        }
        if (series.recentFlags & kSwings)
            out << "<li>Swings" << since(kSwings)
                << ": three adjustments in a row beyond the noise bound and of alternating "
                   "sign; the test point is noisy, not drifting.</li>\n";
        if (series.recentFlags & kRateDoubled)
            out << "<li>Rate doubled" << since(kRateDoubled)
                << ": the drift between visits reached twice its own median.</li>\n";
        if (series.recentFlags & kChangedOutside)
            out << "<li>Changed outside the record" << since(kChangedOutside)
                << ": found other than it was last left; the size of the adjustment that found "
                   "it includes the change, the drift from as left to as left does not.</li>\n";
        if (series.recentFlags & kOutOfTolerance)
            out << "<li>Out of tolerance as found" << since(kOutOfTolerance)
                << ": the host found the reading beyond its tolerance; assess the "
                   "measurements since the visit before.</li>\n";
        out << "</ul>\n";
    }
    // Two limits work together: at most 100 rows are written, and the table starts open when it
    // has 40 or fewer. With 70 points all rows are there but folded; with 130 the last 100 are,
    // and the label says so.
    const std::size_t rows = std::min(series.points.size(), kTableRows);
    out << "<input type=\"checkbox\" class=\"toggle\" id=\"events-" << index << "\""
        << (rows <= kOpenTableRows ? " checked" : "") << "><label class=\"toggle\" for=\"events-"
        << index << "\">";
    if (rows < series.points.size()) {
        out << "The last " << rows << " events (extctrl report --csv lists every one)";
    } else {
        out << rows << " event" << (rows == 1 ? "" : "s");
    }
    out << "</label>\n<div class=\"events\">\n";
    out << "<table class=\"events\">\n<thead><tr><th class=\"text\">Time (UTC)</th>"
           "<th class=\"text\">Outcome</th><th>As found</th><th>As left</th><th>Size ("
        << unit << ")</th><th>Days</th><th>Drift per 30 days (" << unit
        << ")</th><th>As-found error (% of spec)</th><th>Outside change (" << unit
        << ")</th><th class=\"text\">Nominal</th><th class=\"text\">Reading</th>"
           "<th>% of spec</th><th class=\"text\">Flags</th><th class=\"text\">Program</th>"
           "<th class=\"text\">Operator</th><th class=\"text\">Command</th>"
           "<th class=\"text\">Note</th></tr></thead>\n<tbody>\n";
    // Starts `rows` points before the end, so the table reads oldest first and ends with the
    // newest event.
    for (auto it = series.points.end() - static_cast<std::ptrdiff_t>(rows);
         it != series.points.end(); ++it) {
        const SeriesPoint& p = *it;
        std::string rowClass;
        if (p.outcome == FactorOutcome::Refused) rowClass = "refused";
        if (p.outcome == FactorOutcome::Failed || p.outcome == FactorOutcome::MaySet)
            rowClass = "failed";
        // The last test that holds decides the class: a flagged event that was also refused gets
        // "flagged", and its outcome is read from the Outcome column.
        if (p.flags != 0) rowClass = "flagged";
        out << (rowClass.empty() ? "<tr>" : "<tr class=\"" + rowClass + "\">")
            << "<td class=\"text\">" << timeText(p.time) << "</td><td class=\"text\">"
            << outcomeWord(p.outcome) << "</td><td>" << optionalText(p.found, plain) << "</td><td>"
            << optionalText(p.left, plain) << "</td><td>" << optionalText(p.size, fixed1)
            << "</td><td>" << optionalText(p.days, fixed1) << "</td><td>"
            << optionalText(p.driftPer30Days, fixed1) << "</td><td>"
            << optionalText(p.asFoundError, plain) << "</td><td>"
            << optionalText(p.outsideChange, fixed1) << "</td><td class=\"text\">"
            << html(p.nominal) << "</td><td class=\"text\">" << html(p.reading) << "</td><td>"
            << (p.percentOfSpec ? std::to_string(*p.percentOfSpec) : std::string())
            << "</td><td class=\"text\">" << html(flagText(p.flags)) << "</td><td class=\"text\">"
            << html(p.program) << (p.version.empty() ? "" : " " + html(p.version))
            << "</td><td class=\"text\">" << html(p.operatorName) << "</td><td class=\"text\">"
            << html(p.command) << "</td><td class=\"text\">" << html(p.why) << "</td></tr>\n";
    }
    out << "</tbody>\n</table>\n</div>\n</section>\n";
}

void writeHtml(const Report& report, const std::string& path, const ReportOptions& options,
               std::ostream& out) {
    std::string period = "no run";
    // `first` is set by the first run taken, so it tells an empty period from one with runs.
    if (report.first) period = dateText(*report.first) + " to " + dateText(*report.last);
    const std::string station = options.station.empty() ? "this station" : options.station;
    // The rules the book judged by, not those of the options: writeReport has added the visit
    // length and the start of the recent window to them.
    const SeriesRules& rules = report.book.rules();
    // The page fetches nothing and runs nothing, whatever a history holds.
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "style-src 'unsafe-inline'\">\n"
        << "<title>Factor drift report: " << html(station) << ", " << period << "</title>\n<style>"
        << kStyle
        // Every printed page names what it is a page of: the station, the
        // period and the history it was made from.
        << "@page { @bottom-left { content: "
        << cssString("Factor drift report \u00b7 " + station + " \u00b7 " + period +
                     " \u00b7 history SHA-256 " + report.sha256.substr(0, 16))
        << "; font-size: 8pt; color: #555; } }\n"
        << "</style>\n</head>\n<body>\n"
        << "<h1>Factor drift report: " << html(station) << "</h1>\n<p class=\"period\">History "
        << html(path);
    if (report.first) {
        out << ", " << report.runs << " run" << (report.runs == 1 ? "" : "s") << " from "
            << timeText(*report.first) << " to " << timeText(*report.last) << " UTC";
    } else {
        out << ": no run in the period";
    }
    for (const auto& [name, value] :
         {std::pair{"since", options.since}, std::pair{"until", options.until},
          std::pair{"program", options.program}, std::pair{"port", options.port},
          std::pair{"instrument", options.instrument}}) {
        // Only the filters in use are named, so that a page made from a part of the history says
        // so.
        if (!value.empty()) out << "; " << name << " " << html(value);
    }
    out << ". Made by extctrl " << html(suiteVersion()) << " at " << timeText(report.madeAt)
        << " UTC from <code>" << html(report.absolutePath) << "</code> (SHA-256 <code>"
        << report.sha256 << "</code>, " << report.linesRead << " lines read).</p>\n"
        << "<p class=\"period\">Adjustments beyond " << plain(rules.gainThresholdPpm / 1e4)
        << " % of unity";
    if (rules.countThreshold)
        out << " or " << plain(*rules.countThreshold) << " counts";
    else
        out << " or " << plain(rules.gainThresholdPpm / 1e4) << " % of a count factor's value";
    out << " are flagged. Runs of one factor within " << plain(options.visitHours)
        << " hours of the first are one visit; drift is the factor as left moving from one visit "
           "to the next. The interval aims at an as-found error of "
        << plain(rules.targetPercent) << " % of the tolerance. Sizes within "
        << plain(rules.gainNoisePpm) << " ppm (" << plain(rules.countNoise)
        << " counts) are noise. The recent window is the " << plain(options.recentMonths)
        << " months to the newest run";
    if (report.recentFrom && report.asOf)
        out << ", " << timeText(*report.recentFrom) << " to " << timeText(*report.asOf) << " UTC";
    out << ".</p>\n";
    // Ranked once and shared by all tables and sections, so that their numbers, links and
    // standings agree. The vector must not change after this, because inOrder points into it.
    const std::vector<Ranked> rows = ranked(report);
    writeAttention(rows, out);
    writeOverview(rows, out);
    writeIntervals(rows, rules, out);
    writeSummary(report, out);
    // These runs have no series to appear in; the sentence accounts for the difference between the
    // runs and the events shown.
    if (report.unknownPrograms > 0)
        out << "<p>" << report.unknownPrograms
            << " runs of programs this report does not know are counted only.</p>\n";
    out << "<h2>Factor series</h2>\n";
    if (report.book.series().empty()) out << "<p>No factor was adjusted in the period.</p>\n";
    std::vector<const Ranked*> inOrder(rows.size());
    for (const Ranked& row : rows)
        inOrder[row.index - 1] = &row;
    for (const Ranked* row : inOrder)
        writeSeries(*row, rules, out);
    if (!report.damaged.empty()) {
        out << "<h2>Damaged lines</h2>\n<ul class=\"damaged\">\n";
        for (const auto& [number, why] : report.damaged)
            out << "<li>Line " << number << ": " << html(why) << "; skipped.</li>\n";
        out << "</ul>\n";
        // Only the first lines are named; the rest are given as a number. With 25 damaged lines
        // and 20 kept, the page would say 5 more.
        if (report.damagedLines > report.damaged.size())
            out << "<p>" << report.damagedLines - report.damaged.size()
                << " more damaged lines were skipped.</p>\n";
    }
    // The explanation and the review block stay together on one page: the
    // block is never alone on the last.
    out << "<div class=\"closing\">\n<h2>How to read this report</h2>\n<p>Each factor series "
           "is one factor of one calibrator. A calibrator's stored factor does not move "
           "between visits: what drifts is its output, and each adjustment is the correction "
           "that drift needed. So the <b>drift</b> of a series is the movement of its factor "
           "as left from one visit to the next, per 30 days of the days between (for a gain "
           "factor the correction its output needed, in parts per million of unity; for a "
           "measured value the value itself moving). The <b>trend</b> is the slope of a "
           "least-squares line through each visit's factor as left against time over the "
           "recent window, with twice the slope's standard uncertainty from the scatter about "
           "the line (k = 2); an adjustment beyond the threshold is a step, not drift, and the "
           "visits from it on are a level of their own that shares the one slope. The days "
           "until the threshold follow from the trend and the days since the last "
           "adjustment.</p>\n"
           "<p>A factor found other than it was last left was <b>changed outside the "
           "record</b>: a command by hand, another station or a reset set it without a history "
           "line; the event across that gap is marked, and the size of its adjustment (from the "
           "changed factor) includes the change, while the drift (from as left to as left) does "
           "not. A visit whose first run the "
           "host found beyond the test point's tolerance (an error of more than 100 % of "
           "it) was <b>out of tolerance as found</b>: the measurements made with the "
           "calibrator since its previous visit need assessing. The <b>interval the data "
           "support</b> is the number of days after an adjustment at which the as-found error "
           "reaches the target share of the tolerance, at the rate the recent visits show "
           "(their errors added up over the days they grew over).</p>\n"
           "<p>The overview ranks the series by the attention they need: <b>act</b> when the "
           "last visit was found out of tolerance, the last adjustment in the recent window was "
           "beyond the threshold, or the factor has drifted past it since at its trend's rate; "
           "<b>watch</b> when it reaches the threshold within 90 days at that rate, when an "
           "event in the recent window was flagged, or when its last run was refused or "
           "failed; <b>no recent adjustment</b> when none falls in the recent window; <b>ok</b> "
           "otherwise. In the first chart of a series, circles are the factor as found, the "
           "line joins the factor as left and the dashed line is its trend; orange squares "
           "mark refused adjustments and red squares failed runs; red rings mark flagged "
           "events. The second chart holds the sizes of the adjustments (as left less as "
           "found) against the threshold and, on its right axis, the drift per 30 days; the "
           "third the host's as-found error against the tolerance.</p>\n"
        << "<div class=\"signoff\">\n<h2>Review</h2>\n<table class=\"signoff\">\n"
           "<tr><th>Reviewed by</th><td></td></tr>\n<tr><th>Date</th><td></td></tr>\n"
           "<tr><th>Outcome</th><td class=\"choice\">\u2610 accepted&nbsp;&nbsp;&nbsp; "
           "\u2610 action required</td></tr>\n<tr><th>Action</th><td></td></tr>\n"
           "<tr><th>Signature</th><td></td></tr>\n<tr><th>Remarks</th><td></td></tr>\n"
           "</table>\n</div>\n</div>\n</body>\n</html>\n";
}

// No calibrator of the suite stores a factor this large (nine digits at
// most); a history that holds one is damaged, not a drift to chart.
constexpr double kLargestFactor = 1e10;
// The history began after this (1990-01-01 UTC); a later time than a day
// from now is no time a run had either.
constexpr std::int64_t kEarliestRun = 631152000;

// Why a readable line cannot be a run the suite wrote, or empty.
std::string implausible(const HistoryRun& run, std::int64_t time, std::int64_t now) {
    // Returns the first reason found. It is asked for every line whose time could be read, before
    // the options' filters, so a damaged line is reported even when it lies outside the period.
    if (time < kEarliestRun || time > now + kDay)
        return "a time outside 1990 to tomorrow (" + run.time + ")";
    // Written as "not less than" so that a NaN, for which every comparison is false, is refused
    // along with infinities and large values of either sign.
    const auto tooLarge = [](double value) { return !(std::fabs(value) < kLargestFactor); };
    for (const HistoryRun::Factors& factors : run.factorsBefore) {
        for (const auto& [name, value] : factors.values) {
            if (tooLarge(value))
                return "a factor no calibrator holds (" + name + " = " + plain(value) + ")";
        }
    }
    if (const FamilyMap* family = familyOf(run.program)) {
        // Maps the run only to look at its factors; take() maps it again if the run is kept. This
        // catches values that come out of commands or readings and not from the factors on record
        // before.
        for (const FactorEvent& event : family->map(run)) {
            for (const auto& value : {event.found, event.left}) {
                if (value && tooLarge(*value))
                    return "a factor no calibrator holds (" + event.factor.name + " = " +
                           plain(*value) + ")";
            }
        }
    }
    return {};
}

} // namespace

// Gives the first problem as a text for the user, or an empty string when the options can be used.
// writeReport does not repeat these tests and relies on them, for instance when it casts the
// months to int.
std::string reportOptionsProblem(const ReportOptions& options) {
    if (!options.since.empty() && !historyTime(options.since))
        return "--since needs a date or time such as 2025-03-01 or 2025-03-01T14:00:00Z";
    if (!options.until.empty() && !historyTime(options.until))
        return "--until needs a date or time such as 2025-12-31 or 2025-12-31T18:00:00Z";
    // The negated comparison also refuses a NaN, and isfinite refuses infinity, which would pass
    // as greater than 0.
    if (!(options.rules.gainThresholdPpm > 0) || !std::isfinite(options.rules.gainThresholdPpm))
        return "--threshold needs a percentage of unity above 0, such as 0.1";
    if (options.rules.countThreshold &&
        (!(*options.rules.countThreshold > 0) || !std::isfinite(*options.rules.countThreshold)))
        return "--count-threshold needs a number of counts above 0";
    // The upper limit keeps the later cast to int within range, and the floor test refuses 12.5,
    // which that cast would silently make 12.
    if (!(options.recentMonths >= 1 && options.recentMonths <= 1200) ||
        options.recentMonths != std::floor(options.recentMonths))
        return "--recent needs a whole number of months from 1 to 1200, such as 12";
    // 24 * 31 is the 744 hours of the message. Zero is allowed, and infinity fails the upper
    // limit.
    if (!(options.visitHours >= 0 && options.visitHours <= 24 * 31))
        return "--visit-hours needs a number of hours from 0 to 744, such as 8";
    if (!(options.rules.targetPercent > 0 && options.rules.targetPercent <= 100))
        return "--target needs a percentage of the tolerance above 0 and up to 100, such as "
               "80";
    for (const auto& [name, noise] : {std::pair{"--noise", options.rules.gainNoisePpm},
                                      std::pair{"--count-noise", options.rules.countNoise}}) {
        // Unlike the thresholds, noise may be 0: then no size is small enough to be ignored as
        // noise.
        if (!(noise >= 0) || !std::isfinite(noise))
            return std::string(name) + " needs a number of 0 or more";
    }
    return {};
}

// Returns 0 for a report without damaged lines, 1 when some were skipped, and no value when the
// history could not be read or changed between the two readings. The first reading keeps just a
// time and a place per run, so memory does not grow with the runs' contents; the second fetches
// each run by its place, in time order.
std::optional<int> writeReport(const std::string& path, const ReportOptions& options,
                               std::ostream& out, std::ostream& err) {
    SeriesRules rules = options.rules;
    // Rounded to whole seconds: 8 hours become 28800 and half an hour 1800.
    rules.visitSeconds = static_cast<std::int64_t>(std::llround(options.visitHours * 3600));
    const Period period = periodOf(options);
    // Read once, so that every line is judged against the same moment, which is also the time the
    // page says it was made.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::error_code noPath;
    // The error code keeps a path that cannot be made absolute from throwing; the page then shows
    // the path as it was given.
    const std::filesystem::path absolute = std::filesystem::absolute(pathFromUtf8(path), noPath);
    // First the time and place of every run the options keep (damaged lines
    // named on the way, every byte hashed), then those runs in time order,
    // however the file has them (one merged from two stations, say): sizes
    // and drift are taken between runs next in time, and the recent window
    // ends at the newest.
    struct Placed {
        std::int64_t time = 0;
        LinePlace place;
    };
    std::vector<Placed> placed;
    ConcurrentHash hash;
    std::size_t linesRead = 0, damagedLines = 0;
    std::vector<std::pair<int, std::string>> damaged;
    const HistoryRead read = readHistoryPlaced(
        path, err,
        [&](const HistoryRun& run, int number, LinePlace place) -> std::string {
            // Both callbacks set it, so that after the reading it holds the number of the last
            // line handed over, whether that line was good or damaged.
            linesRead = static_cast<std::size_t>(number);
            const std::optional<std::int64_t> time = historyTime(run.time);
            // A run that cannot be placed in time is damaged too.
            if (!time) return "no time such as 2025-03-01T14:00:00Z";
            // A reason returned from here marks the line as damaged; an empty string accepts it. A
            // run the options leave out is accepted as well, just not placed.
            if (std::string why = implausible(run, *time, now); !why.empty()) return why;
            if (kept(options, period, run, *time)) placed.push_back({*time, place});
            return {};
        },
        [&](int number, const std::string& why) {
            // The reader names them on `err`; the page lists as many.
            linesRead = static_cast<std::size_t>(number);
            // Every damaged line is counted, as the result and the page's total need, but only the
            // first are stored, so a badly damaged file does not fill memory.
            if (++damagedLines <= kNamedDamagedLines) damaged.emplace_back(number, why);
        },
        [&](std::string_view bytes) { hash.add(bytes); });
    // Nothing has gone to `out` yet, so the caller gets no half report; the hash's destructor ends
    // its thread.
    if (read == HistoryRead::Unreadable) return std::nullopt;
    // Stable, so that runs of the same second keep the order they have in the file, and the same
    // history gives the same report each time.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.time < b.time; });
    std::optional<std::int64_t> asOf, recentFrom;
    if (!placed.empty()) {
        asOf = placed.back().time;
        recentFrom = monthsBefore(*asOf, static_cast<int>(options.recentMonths));
        // Must come before the report is built, because the book receives the rules there and
        // counts flags as recent by this time. Without a run it stays unset.
        rules.recentFrom = recentFrom;
    }
    Report report(rules);
    report.madeAt = now;
    report.absolutePath = noPath ? path : utf8FromPath(absolute);
    // Waits until the hashing thread has caught up with the last block read.
    report.sha256 = hash.hex();
    report.linesRead = linesRead;
    report.damaged = std::move(damaged);
    report.damagedLines = damagedLines;
    report.asOf = asOf;
    report.recentFrom = recentFrom;
    // The CSV's header once the history is known to be readable.
    if (options.csv) {
        report.csv = &out;
        out << kCsvHeader;
    }
    HistoryLines lines(path);
    for (const Placed& p : placed) {
        const std::optional<HistoryRun> run = lines.runAt(p.place);
        // The place was good in the first reading, so a run that cannot be had there now means
        // that the file is no longer the one hashed and sorted. With --csv the header and the rows
        // so far have already gone to `out`; the page would not have been started.
        if (!run) {
            err << "extctrl: " << path << " changed while it was read; no report\n";
            return std::nullopt;
        }
        take(report, *run, p.time);
    }
    // The page comes only after the last run, because ranking, trends and flags need the complete
    // series; the CSV was written event by event inside take().
    if (!options.csv) writeHtml(report, path, options, out);
    out.flush();
    return report.damagedLines > 0 ? 1 : 0;
}

} // namespace caltrim::extctrl
