#include "tools/extctrl/report_tool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <ostream>
#include <tuple>
#include <utility>
#include <vector>

#include "core/history.h"
#include "core/number_text.h"
#include "core/system_text.h"
#include "core/text_util.h"
#include "core/version.h"
#include "tools/extctrl/factor_maps.h"
#include "tools/extctrl/history_reader.h"
#include "tools/extctrl/report_chart.h"

namespace caltrim::extctrl {
namespace {

constexpr std::int64_t kDay = 86400;

bool containsIgnoringCase(const std::string& text, const std::string& part) {
    return asciiLower(text).find(asciiLower(part)) != std::string::npos;
}

// The period the options ask for, in seconds: [from, to).
struct Period {
    std::optional<std::int64_t> from, to;
};

Period periodOf(const ReportOptions& options) {
    Period period;
    if (!options.since.empty()) period.from = historyTime(options.since);
    if (!options.until.empty()) {
        period.to = historyTime(options.until);
        // A date alone takes in its whole day; a time is the last second in.
        if (period.to) *period.to += options.until.size() == 10 ? kDay : 1;
    }
    return period;
}

// What the summary counts for one program on one port.
struct SummaryRow {
    std::size_t runs = 0, adjustments = 0, bandExceeded = 0, outOfRange = 0, failedQueries = 0,
                portErrors = 0, notWritten = 0;
};

struct Report {
    explicit Report(const SeriesRules& rules) : book(rules) {}
    SeriesBook book;
    std::map<std::pair<std::string, std::string>, SummaryRow> summary;
    // The first kNamedDamagedLines damaged lines, and how many there were.
    std::vector<std::pair<int, std::string>> damaged;
    std::size_t damagedLines = 0;
    // What the page's heading names: the history's absolute path, the lines
    // it read, when it was made.
    std::string absolutePath;
    std::size_t linesRead = 0;
    std::int64_t madeAt = 0;
    std::size_t runs = 0, unknownPrograms = 0;
    std::optional<std::int64_t> first, last;
    // Where each event goes as a CSV row when it is derived (every event, in
    // the order of the history, without holding any), or null.
    std::ostream* csv = nullptr;
};

void writeCsvRow(const Series& series, const SeriesPoint& p, std::ostream& out);

// One run read from the history, into the summary and the series.
void take(Report& report, const ReportOptions& options, const Period& period, const HistoryRun& run,
          std::int64_t time) {
    if (!options.program.empty() && run.program != options.program) return;
    if (!options.port.empty() && asciiLower(run.port) != asciiLower(options.port)) return;
    const std::string calibrator = calibratorOf(run);
    if (!options.instrument.empty() && !containsIgnoringCase(calibrator, options.instrument))
        return;
    if ((period.from && time < *period.from) || (period.to && time >= *period.to)) return;

    ++report.runs;
    report.first = std::min(report.first.value_or(time), time);
    report.last = std::max(report.last.value_or(time), time);
    SummaryRow& row = report.summary[{run.program, run.port}];
    ++row.runs;

    std::vector<FactorEvent> events;
    if (const FamilyMap* family = familyOf(run.program)) {
        events = family->map(run);
        for (const FactorEvent& event : events) {
            if (event.outcome == FactorOutcome::Adjusted) ++row.adjustments;
            const Series& series = report.book.add(calibrator, family->family, time, run, event);
            if (report.csv) writeCsvRow(series, series.points.back(), *report.csv);
        }
    } else {
        ++report.unknownPrograms;
    }
    if (const std::string* refused = run.noteValue(kRefusedNote)) {
        if (refused->starts_with(kValueOutOfRange)) {
            ++row.outOfRange;
        } else {
            ++row.bandExceeded;
        }
    }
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
    row.notWritten += run.verdict && !run.verdict->written ? 1 : 0;
}

std::string fixed3(double value) {
    return fixedNumberText(value, 3);
}

std::string fixed1(double value) {
    return fixedNumberText(value, 1);
}

std::string plain(double value) {
    return plainNumberText(value);
}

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
    }
    return "";
}

const char* unitOf(const Series& series) {
    return series.factor.kind == FactorKind::Gain ? "ppm" : "counts";
}

// A UTC time for the page: "YYYY-MM-DD HH:MM".
std::string timeText(std::int64_t time) {
    std::string text = utcTimeText(time).substr(0, 16);
    text[10] = ' ';
    return text;
}

// ---- CSV ----

constexpr const char* kCsvHeader =
    "calibrator,family,factor,kind,time,outcome,found,left,size,unit,days,driftPer30Days,flags,"
    "program,port,command,why\n";

void writeCsvRow(const Series& series, const SeriesPoint& p, std::ostream& out) {
    const std::vector<std::string> fields = {spreadsheetText(series.calibrator),
                                             spreadsheetText(series.family),
                                             spreadsheetText(series.factor.name),
                                             series.factor.kind == FactorKind::Gain ? "gain"
                                                                                    : "count",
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
                                             spreadsheetText(p.why)};
    std::string line;
    for (const std::string& field : fields) {
        if (&field != &fields.front()) line += ',';
        line += csvField(field);
    }
    out << line << "\n";
}

// ---- HTML ----

std::string html(const std::string& text) {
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
            if (static_cast<unsigned char>(c) < 0x20) {
                out += ' ';
            } else {
                out += c;
            }
        }
    }
    return out;
}

constexpr const char* kStyle = R"(
body { font-family: "DejaVu Sans", Verdana, sans-serif; margin: 2em; color: #222; background: #fff; }
h1 { font-size: 1.6em; margin-bottom: 0.2em; }
h2 { font-size: 1.25em; margin-top: 2em; border-bottom: 1px solid #ccc; }
h3 { font-size: 1.05em; margin-bottom: 0.3em; }
p.period { color: #555; }
table { border-collapse: collapse; font-size: 0.85em; margin: 0.5em 0; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: right; }
th { background: #f0f0f0; }
td.text, th.text { text-align: left; }
tr.refused td { background: #fff4e0; }
tr.failed td { background: #fde8e8; }
tr.flagged td { font-weight: bold; }
section.series { margin: 1.5em 0 2.5em 0; }
div.charts { display: flex; flex-wrap: wrap; gap: 1em; }
div.chart { flex: 1 1 560px; max-width: 760px; }
div.chart svg { width: 100%; height: auto; }
summary { cursor: pointer; color: #555; }
ul.flags li { color: #a00; }
span.flag { color: #a00; }
td.zero { color: #999; }
)";

void writeSummary(const Report& report, std::ostream& out) {
    out << "<h2>Summary of the period</h2>\n"
        << "<table class=\"summary\">\n<thead><tr><th class=\"text\">Program</th>"
           "<th class=\"text\">Port</th><th>Runs</th><th>Adjustments sent</th>"
           "<th>Refused: band exceeded</th><th>Refused: value out of range</th>"
           "<th>Failed queries</th><th>Port errors</th><th>Records not written</th></tr>"
           "</thead>\n<tbody>\n";
    SummaryRow total;
    for (const auto& [key, row] : report.summary) {
        out << "<tr><td class=\"text\">" << html(key.first) << "</td><td class=\"text\">"
            << html(key.second) << "</td>";
        for (const std::size_t n : {row.runs, row.adjustments, row.bandExceeded, row.outOfRange,
                                    row.failedQueries, row.portErrors, row.notWritten}) {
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
    }
    out << "</tbody>\n<tfoot><tr><th class=\"text\" colspan=\"2\">All</th>";
    for (const std::size_t n : {total.runs, total.adjustments, total.bandExceeded, total.outOfRange,
                                total.failedQueries, total.portErrors, total.notWritten}) {
        out << "<th>" << n << "</th>";
    }
    out << "</tr></tfoot>\n</table>\n";
}

std::string seriesTitle(const Series& series) {
    return series.calibrator + " \u00b7 " + series.family + " \u00b7 " + series.factor.name;
}

// How many adjustments of the series carry each flag (kept or not: the
// union only tells that one did; the kept events tell how many).
std::string flagCounts(const Series& series) {
    std::string out;
    for (const unsigned flag : {kBeyondThreshold, kSwings, kRateDoubled}) {
        if ((series.flags & flag) == 0) continue;
        const auto n = std::count_if(series.points.begin(), series.points.end(),
                                     [&](const SeriesPoint& p) { return (p.flags & flag) != 0; });
        if (!out.empty()) out += ", ";
        out += flagText(flag) + " \u00d7" + std::to_string(n);
    }
    return out;
}

void writeFlagsOverview(const Report& report, std::ostream& out) {
    out << "<h2>Flags</h2>\n";
    std::size_t index = 0, flagged = 0;
    std::string items;
    for (const auto& [key, series] : report.book.series()) {
        ++index;
        if (series.flags == 0) continue;
        ++flagged;
        items += "<li><a href=\"#series-" + std::to_string(index) + "\">" +
                 html(seriesTitle(series)) + "</a>: <span class=\"flag\">" +
                 html(flagCounts(series)) + "</span></li>\n";
    }
    if (flagged == 0) {
        out << "<p>No series is flagged.</p>\n";
    } else {
        out << "<ul class=\"flag-overview\">\n" << items << "</ul>\n";
    }
}

// Event tables up to this long are shown open.
constexpr std::size_t kOpenTableRows = 40;
// A table shows a series' last events up to this many; the CSV has them all.
constexpr std::size_t kTableRows = 100;

void writeSeries(const Series& series, std::size_t index, const SeriesRules& rules,
                 std::ostream& out) {
    const char* unit = unitOf(series);
    out << "<section class=\"series\" id=\"series-" << index << "\">\n<h3>"
        << html(seriesTitle(series)) << "</h3>\n<p>" << series.adjustments << " adjustment"
        << (series.adjustments == 1 ? "" : "s") << ", " << series.refusals << " refused, "
        << series.failures << " failed";
    if (series.reads > 0) out << ", " << series.reads << " read back";
    out << "; sizes in " << unit;
    if (const auto m = series.medianRate())
        out << "; median drift " << fixed1(*m) << " " << unit << " per 30 days";
    out << ".";
    if (series.dropped > 0)
        out << " The charts show the last " << series.points.size() << " events; " << series.dropped
            << " earlier ones are counted only.";
    out << "</p>\n<div class=\"charts\">\n<div class=\"chart\">\n"
        << seriesChartSvg(series) << "\n</div>\n";
    if (const std::string sizes = sizeChartSvg(series); !sizes.empty())
        out << "<div class=\"chart\">\n" << sizes << "\n</div>\n";
    const std::size_t rows = std::min(series.points.size(), kTableRows);
    out << "</div>\n<details" << (rows <= kOpenTableRows ? " open" : "") << "><summary>";
    if (rows < series.points.size()) {
        out << "The last " << rows << " events (extctrl report --csv lists every one)";
    } else {
        out << rows << " event" << (rows == 1 ? "" : "s");
    }
    out << "</summary>\n";
    out << "<table class=\"events\">\n<thead><tr><th class=\"text\">Time (UTC)</th>"
           "<th class=\"text\">Outcome</th><th>As found</th><th>As left</th><th>Size ("
        << unit << ")</th><th>Days</th><th>Drift per 30 days (" << unit
        << ")</th><th class=\"text\">Flags</th><th class=\"text\">Program</th>"
           "<th class=\"text\">Command</th><th class=\"text\">Note</th></tr></thead>\n<tbody>\n";
    for (auto it = series.points.end() - static_cast<std::ptrdiff_t>(rows);
         it != series.points.end(); ++it) {
        const SeriesPoint& p = *it;
        std::string rowClass;
        if (p.outcome == FactorOutcome::Refused) rowClass = "refused";
        if (p.outcome == FactorOutcome::Failed) rowClass = "failed";
        if (p.flags != 0) rowClass = "flagged";
        out << (rowClass.empty() ? "<tr>" : "<tr class=\"" + rowClass + "\">")
            << "<td class=\"text\">" << timeText(p.time) << "</td><td class=\"text\">"
            << outcomeWord(p.outcome) << "</td><td>" << optionalText(p.found, plain) << "</td><td>"
            << optionalText(p.left, plain) << "</td><td>" << optionalText(p.size, fixed1)
            << "</td><td>" << optionalText(p.days, fixed1) << "</td><td>"
            << optionalText(p.driftPer30Days, fixed1) << "</td><td class=\"text\">"
            << html(flagText(p.flags)) << "</td><td class=\"text\">" << html(p.program)
            << "</td><td class=\"text\">" << html(p.command) << "</td><td class=\"text\">"
            << html(p.why) << "</td></tr>\n";
    }
    out << "</tbody>\n</table>\n</details>\n";
    if (series.flags != 0) {
        out << "<ul class=\"flags\">\n";
        if (series.flags & kBeyondThreshold) {
            out << "<li>An adjustment beyond "
                << (series.factor.kind == FactorKind::Gain
                        ? plain(rules.gainThresholdPpm) + " ppm of unity"
                        : plain(rules.countThreshold.value_or(0)) + " counts")
                << ": a real correction or a fault of the test point; check the standard.</li>\n";
        }
        if (series.flags & kSwings)
            out << "<li>Swings: three adjustments in a row of alternating sign; the test point "
                   "is noisy, not drifting.</li>\n";
        if (series.flags & kRateDoubled)
            out << "<li>Rate doubled: the drift between adjustments reached twice its own "
                   "median.</li>\n";
        out << "</ul>\n";
    }
    out << "</section>\n";
}

void writeHtml(const Report& report, const std::string& path, const ReportOptions& options,
               std::ostream& out) {
    std::string period = "no run";
    if (report.first) period = timeText(*report.first) + " to " + timeText(*report.last) + " UTC";
    // The page fetches nothing and runs nothing, whatever a history holds.
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "style-src 'unsafe-inline'\">\n"
        << "<title>Factor drift report: " << html(report.absolutePath) << ", " << period
        << "</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n"
        << "<h1>Factor drift report</h1>\n<p class=\"period\">History " << html(path);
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
        if (!value.empty()) out << "; " << name << " " << html(value);
    }
    out << ". Adjustments beyond " << plain(options.rules.gainThresholdPpm / 1e4) << " % of unity";
    if (options.rules.countThreshold)
        out << " or " << plain(*options.rules.countThreshold) << " counts";
    out << " are flagged. Made by extctrl " << html(suiteVersion()) << " at "
        << timeText(report.madeAt) << " UTC from " << html(report.absolutePath) << " ("
        << report.linesRead << " lines read).</p>\n";
    writeSummary(report, out);
    if (report.unknownPrograms > 0)
        out << "<p>" << report.unknownPrograms
            << " runs of programs this report does not know are counted only.</p>\n";
    writeFlagsOverview(report, out);
    out << "<h2>Factor series</h2>\n";
    if (report.book.series().empty()) out << "<p>No factor was adjusted in the period.</p>\n";
    std::size_t index = 0;
    for (const auto& [key, series] : report.book.series())
        writeSeries(series, ++index, report.book.rules(), out);
    if (!report.damaged.empty()) {
        out << "<h2>Damaged lines</h2>\n<ul class=\"damaged\">\n";
        for (const auto& [number, why] : report.damaged)
            out << "<li>Line " << number << ": " << html(why) << "; skipped.</li>\n";
        out << "</ul>\n";
        if (report.damagedLines > report.damaged.size())
            out << "<p>" << report.damagedLines - report.damaged.size()
                << " more damaged lines were skipped.</p>\n";
    }
    out << "<h2>How to read this report</h2>\n<p>Each factor series is one factor of one "
           "calibrator. In its chart, circles are the factor as found before an adjustment and "
           "the line joins the factor as left after it; orange squares mark refused "
           "adjustments and red squares failed runs. The size of an adjustment is as left less "
           "as found, in parts per million of unity for gain factors and in counts for zero "
           "and whole-count factors. The drift per 30 days is how far the factor moved between "
           "one adjustment and the next (as found less the previous as left), shown beside "
           "the sizes. Red rings mark flagged adjustments.</p>\n"
        << "</body>\n</html>\n";
}

// No calibrator of the suite stores a factor this large (nine digits at
// most); a history that holds one is damaged, not a drift to chart.
constexpr double kLargestFactor = 1e10;
// The history began after this (1990-01-01 UTC); a later time than a day
// from now is no time a run had either.
constexpr std::int64_t kEarliestRun = 631152000;

// Why a readable line cannot be a run the suite wrote, or empty.
std::string implausible(const HistoryRun& run, std::int64_t time, std::int64_t now) {
    if (time < kEarliestRun || time > now + kDay)
        return "a time outside 1990 to tomorrow (" + run.time + ")";
    const auto tooLarge = [](double value) { return !(std::fabs(value) < kLargestFactor); };
    for (const HistoryRun::Factors& factors : run.factorsBefore) {
        for (const auto& [name, value] : factors.values) {
            if (tooLarge(value))
                return "a factor no calibrator holds (" + name + " = " + plain(value) + ")";
        }
    }
    if (const FamilyMap* family = familyOf(run.program)) {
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

// A damaged line, named while fewer than kNamedDamagedLines were (on `err`
// too when `path` is given: the history reader names its own).
void noteDamaged(Report& report, int number, const std::string& why, const std::string& path,
                 std::ostream& err) {
    if (++report.damagedLines > kNamedDamagedLines) return;
    report.damaged.emplace_back(number, why);
    if (!path.empty())
        err << "extctrl: " << path << ", line " << number << " is damaged (" << why
            << "); skipped\n";
}

} // namespace

std::string reportOptionsProblem(const ReportOptions& options) {
    if (!options.since.empty() && !historyTime(options.since))
        return "--since needs a date or time such as 2025-03-01 or 2025-03-01T14:00:00Z";
    if (!options.until.empty() && !historyTime(options.until))
        return "--until needs a date or time such as 2025-12-31 or 2025-12-31T18:00:00Z";
    if (!(options.rules.gainThresholdPpm > 0) || !std::isfinite(options.rules.gainThresholdPpm))
        return "--threshold needs a percentage of unity above 0, such as 0.1";
    if (options.rules.countThreshold &&
        (!(*options.rules.countThreshold > 0) || !std::isfinite(*options.rules.countThreshold)))
        return "--count-threshold needs a number of counts above 0";
    return {};
}

std::optional<int> writeReport(const std::string& path, const ReportOptions& options,
                               std::ostream& out, std::ostream& err) {
    Report report(options.rules);
    const Period period = periodOf(options);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    report.madeAt = now;
    std::error_code noPath;
    const std::filesystem::path absolute = std::filesystem::absolute(pathFromUtf8(path), noPath);
    report.absolutePath = noPath ? path : utf8FromPath(absolute);
    // First the time and place of every run (damaged lines named on the
    // way), then the runs in time order, however the file has them (one
    // merged from two stations, say): sizes and drift are taken between
    // runs next in time.
    struct Placed {
        std::int64_t time = 0;
        LinePlace place;
    };
    std::vector<Placed> placed;
    const HistoryRead read = readHistoryPlaced(
        path, err,
        [&](const HistoryRun& run, int number, LinePlace place) {
            report.linesRead = static_cast<std::size_t>(number);
            const std::optional<std::int64_t> time = historyTime(run.time);
            if (!time) {
                // A run that cannot be placed in time is damaged too.
                noteDamaged(report, number, "no time such as 2025-03-01T14:00:00Z", path, err);
                return;
            }
            if (const std::string why = implausible(run, *time, now); !why.empty()) {
                noteDamaged(report, number, why, path, err);
                return;
            }
            placed.push_back({*time, place});
        },
        [&](int number, const std::string& why) {
            report.linesRead = static_cast<std::size_t>(number);
            noteDamaged(report, number, why, "", err);
        });
    if (read == HistoryRead::Unreadable) return std::nullopt;
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.time < b.time; });
    // The CSV's header once the history is known to be readable.
    if (options.csv) {
        report.csv = &out;
        out << kCsvHeader;
    }
    HistoryLines lines(path);
    for (const Placed& p : placed) {
        const std::optional<HistoryRun> run = lines.runAt(p.place);
        if (!run) {
            err << "extctrl: " << path << " changed while it was read; no report\n";
            return std::nullopt;
        }
        take(report, options, period, *run, p.time);
    }
    if (!options.csv) writeHtml(report, path, options, out);
    out.flush();
    return report.damagedLines > 0 ? 1 : 0;
}

} // namespace caltrim::extctrl
