// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/extctrl/report_tool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/number_text.h"
#include "core/text_util.h"
#include "core/version.h"
#include "history/history.h"
#include "system/system_text.h"
#include "tools/extctrl/factor_maps.h"
#include "tools/extctrl/history_reader.h"
#include "tools/extctrl/report_chart.h"
#include "tools/extctrl/sha256.h"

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
    std::string absolutePath, sha256;
    std::size_t linesRead = 0;
    std::int64_t madeAt = 0;
    // The recent window: from recentFrom to asOf, the newest run taken.
    std::optional<std::int64_t> recentFrom, asOf;
    std::size_t runs = 0, unknownPrograms = 0;
    std::optional<std::int64_t> first, last;
    // Where each event goes as a CSV row when it is derived (every event, in
    // the order of the history, without holding any), or null.
    std::ostream* csv = nullptr;
};

void writeCsvRow(const Series& series, const SeriesPoint& p, std::ostream& out);

// Whether the options take a run at `time` into the report.
bool kept(const ReportOptions& options, const Period& period, const HistoryRun& run,
          std::int64_t time) {
    if (!options.program.empty() && run.program != options.program) return false;
    if (!options.port.empty() && asciiLower(run.port) != asciiLower(options.port)) return false;
    if (!options.instrument.empty() && !containsIgnoringCase(calibratorOf(run), options.instrument))
        return false;
    return !(period.from && time < *period.from) && !(period.to && time >= *period.to);
}

// One run the options keep, into the summary and the series.
void take(Report& report, const HistoryRun& run, std::int64_t time) {
    const std::string calibrator = calibratorOf(run);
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
    case FactorOutcome::MaySet:
        return "may be set";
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

// The same time of day `months` calendar months before `time` (the last day
// of a shorter month).
std::int64_t monthsBefore(std::int64_t time, int months) {
    const std::string text = utcTimeText(time);
    const int year = std::stoi(text.substr(0, 4)), month = std::stoi(text.substr(5, 2));
    const int index = year * 12 + month - 1 - months;
    const std::int64_t timeOfDay = time - utcSeconds(text.substr(0, 10)).value_or(time);
    for (int day = std::stoi(text.substr(8, 2)); day >= 1; --day) {
        char date[32];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", index / 12, index % 12 + 1, day);
        if (const auto start = utcSeconds(date)) return *start + timeOfDay;
    }
    return time;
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
@page { size: A4; margin: 14mm 12mm 16mm 12mm;
  @bottom-left { content: "Factor drift report"; font-size: 8pt; color: #555; }
  @bottom-right { content: "Page " counter(page) " of " counter(pages); font-size: 8pt; color: #555; } }
@media print {
  body { margin: 0; font-size: 9pt; }
  h2, h3, label.toggle { break-after: avoid; page-break-after: avoid; }
  div.lead, table.overview tr, table.events tr, div.signoff { break-inside: avoid; page-break-inside: avoid; }
  div.chart { flex: 1 1 100%; max-width: none; }
  label.toggle::before { content: ""; }
  input.toggle:not(:checked) + label.toggle + div.events { display: block; }
}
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

// A UTC date for the page: "YYYY-MM-DD".
std::string dateText(std::int64_t time) {
    return utcTimeText(time).substr(0, 10);
}

// The flags of the series' adjustments in the recent window: how many of
// each and since when ("swings ×3 since 2025-02-14").
std::string recentFlagText(const Series& series) {
    std::string out;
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
    static constexpr const char* kClasses[] = {"act", "watch", "norecent", "ok"};
    return kClasses[static_cast<int>(standing)];
}

// A series with its place on the page (its section's number) and standing.
struct Ranked {
    std::size_t index = 0;
    const Series* series = nullptr;
    SeriesStatus status;
};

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

void writeOverview(const std::vector<Ranked>& rows, std::ostream& out) {
    out << "<h2>Worst first</h2>\n";
    if (rows.empty()) {
        out << "<p>No factor series in the period.</p>\n";
        return;
    }
    out << "<table class=\"overview\">\n<thead><tr><th class=\"text\">Status</th>"
           "<th class=\"text\">Calibrator \u00b7 family \u00b7 factor</th>"
           "<th class=\"text\">Last adjusted (UTC)</th><th>Last as found</th>"
           "<th>Drift per 30 days, recent window (k = 2)</th><th>Threshold</th>"
           "<th>Days until the threshold</th><th class=\"text\">Flags in the recent window</th>"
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
        if (const auto& days = status.daysUntilThreshold) {
            // Beyond ten years the number says no more than that.
            if (*days > kLongDays) {
                out << "over " << fixedNumberText(kLongDays, 0);
            } else {
                out << fixedNumberText(*days, 0) << (*days <= 0 ? " (past)" : "");
            }
        }
        out << "</td><td class=\"text\"><span class=\"flag\">" << html(recentFlagText(series))
            << "</span></td><td class=\"text\">" << html(status.why) << "</td></tr>\n";
    }
    out << "</tbody>\n</table>\n";
}

// Event tables up to this long are shown open.
constexpr std::size_t kOpenTableRows = 40;
// A table shows a series' last events up to this many; the CSV has them all.
constexpr std::size_t kTableRows = 100;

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
        out << "; trend over the recent window " << trendText(*status.trend) << " " << unit
            << " per 30 days";
        if (status.trend->uncertaintyPer30Days) out << " (k = 2)";
        out << " from " << status.trend->points << " points";
    }
    out << ".";
    if (series.dropped > 0)
        out << " The charts show the last " << series.points.size() << " events; " << series.dropped
            << " earlier ones are counted only.";
    out << "</p>\n<div class=\"charts\">\n<div class=\"chart\">\n"
        << seriesChartSvg(series) << "\n</div>\n";
    if (const std::string sizes = sizeChartSvg(series, status); !sizes.empty())
        out << "<div class=\"chart\">\n" << sizes << "\n</div>\n";
    out << "</div>\n</div>\n";
    if (series.recentFlags != 0) {
        out << "<ul class=\"flags\">\n";
        const auto since = [&](unsigned flag) {
            const std::size_t i = flagIndex(flag);
            return " (\u00d7" + std::to_string(series.recentFlagCount[i]) + " since " +
                   dateText(series.recentFlagSince[i]) + ")";
        };
        if (series.recentFlags & kBeyondThreshold) {
            out << "<li>An adjustment beyond "
                << (series.factor.kind == FactorKind::Gain
                        ? plain(rules.gainThresholdPpm) + " ppm of unity"
                        : plain(rules.countThreshold.value_or(0)) + " counts")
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
        out << "</ul>\n";
    }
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
        << ")</th><th class=\"text\">Flags</th><th class=\"text\">Program</th>"
           "<th class=\"text\">Command</th><th class=\"text\">Note</th></tr></thead>\n<tbody>\n";
    for (auto it = series.points.end() - static_cast<std::ptrdiff_t>(rows);
         it != series.points.end(); ++it) {
        const SeriesPoint& p = *it;
        std::string rowClass;
        if (p.outcome == FactorOutcome::Refused) rowClass = "refused";
        if (p.outcome == FactorOutcome::Failed || p.outcome == FactorOutcome::MaySet)
            rowClass = "failed";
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
    out << "</tbody>\n</table>\n</div>\n</section>\n";
}

void writeHtml(const Report& report, const std::string& path, const ReportOptions& options,
               std::ostream& out) {
    std::string period = "no run";
    if (report.first) period = dateText(*report.first) + " to " + dateText(*report.last);
    const std::string station = options.station.empty() ? "this station" : options.station;
    const SeriesRules& rules = report.book.rules();
    // The page fetches nothing and runs nothing, whatever a history holds.
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "style-src 'unsafe-inline'\">\n"
        << "<title>Factor drift report: " << html(station) << ", " << period << "</title>\n<style>"
        << kStyle << "</style>\n</head>\n<body>\n"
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
        if (!value.empty()) out << "; " << name << " " << html(value);
    }
    out << ". Made by extctrl " << html(suiteVersion()) << " at " << timeText(report.madeAt)
        << " UTC from <code>" << html(report.absolutePath) << "</code> (SHA-256 <code>"
        << report.sha256 << "</code>, " << report.linesRead << " lines read).</p>\n"
        << "<p class=\"period\">Adjustments beyond " << plain(rules.gainThresholdPpm / 1e4)
        << " % of unity";
    if (rules.countThreshold) out << " or " << plain(*rules.countThreshold) << " counts";
    out << " are flagged. Adjustments of one factor within " << plain(options.visitHours)
        << " hours of the first are one visit; drift is taken between visits. Sizes within "
        << plain(rules.gainNoisePpm) << " ppm (" << plain(rules.countNoise)
        << " counts) are noise. The recent window is the " << plain(options.recentMonths)
        << " months to the newest run";
    if (report.recentFrom && report.asOf)
        out << ", " << timeText(*report.recentFrom) << " to " << timeText(*report.asOf) << " UTC";
    out << ".</p>\n";
    const std::vector<Ranked> rows = ranked(report);
    writeOverview(rows, out);
    writeSummary(report, out);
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
        if (report.damagedLines > report.damaged.size())
            out << "<p>" << report.damagedLines - report.damaged.size()
                << " more damaged lines were skipped.</p>\n";
    }
    out << "<h2>How to read this report</h2>\n<p>Each factor series is one factor of one "
           "calibrator. The overview at the top ranks them by the attention they need: "
           "<b>act</b> when the last adjustment in the recent window was beyond the threshold "
           "or the factor has drifted past it since at its trend's rate; <b>watch</b> when it "
           "reaches the threshold within 90 days at that rate, when an adjustment in the "
           "recent window was flagged, or when its last run was refused or failed; <b>no "
           "recent adjustment</b> when none falls in the recent window; <b>ok</b> otherwise. "
           "The days until the threshold count from the newest run.</p>\n"
           "<p>In the first chart of a series, circles are the factor as found before an "
           "adjustment and the line joins the factor as left after it; orange squares mark "
           "refused adjustments and red squares failed runs; red rings mark flagged "
           "adjustments. The size of an adjustment is as left less as found, in parts per "
           "million of unity for gain factors and in counts for zero and whole-count factors. "
           "The second chart is the series' control chart: the sizes against the threshold "
           "(dashed lines) on the left axis; on the right axis the drift per 30 days from one "
           "visit to the next (as found less the previous visit's as left) and the trend over "
           "the recent window. The trend is the slope of a least-squares line through the "
           "drift added up from visit to visit (the factor as it would have gone without "
           "adjustments); its uncertainty is the slope's standard uncertainty from the "
           "scatter about the line, times two.</p>\n"
        << "<div class=\"signoff\">\n<h2>Review</h2>\n<table class=\"signoff\">\n"
           "<tr><th>Reviewed by</th><td></td></tr>\n<tr><th>Date</th><td></td></tr>\n"
           "<tr><th>Signature</th><td></td></tr>\n<tr><th>Remarks</th><td></td></tr>\n"
           "</table>\n</div>\n</body>\n</html>\n";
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
    if (!(options.recentMonths >= 1 && options.recentMonths <= 1200) ||
        options.recentMonths != std::floor(options.recentMonths))
        return "--recent needs a whole number of months from 1 to 1200, such as 12";
    if (!(options.visitHours >= 0 && options.visitHours <= 24 * 31))
        return "--visit-hours needs a number of hours from 0 to 744, such as 8";
    for (const auto& [name, noise] : {std::pair{"--noise", options.rules.gainNoisePpm},
                                      std::pair{"--count-noise", options.rules.countNoise}}) {
        if (!(noise >= 0) || !std::isfinite(noise))
            return std::string(name) + " needs a number of 0 or more";
    }
    return {};
}

std::optional<int> writeReport(const std::string& path, const ReportOptions& options,
                               std::ostream& out, std::ostream& err) {
    SeriesRules rules = options.rules;
    rules.visitSeconds = static_cast<std::int64_t>(std::llround(options.visitHours * 3600));
    const Period period = periodOf(options);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::error_code noPath;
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
    Sha256 hash;
    std::size_t linesRead = 0, damagedLines = 0;
    std::vector<std::pair<int, std::string>> damaged;
    const HistoryRead read = readHistoryPlaced(
        path, err,
        [&](const HistoryRun& run, int number, LinePlace place) -> std::string {
            linesRead = static_cast<std::size_t>(number);
            const std::optional<std::int64_t> time = historyTime(run.time);
            // A run that cannot be placed in time is damaged too.
            if (!time) return "no time such as 2025-03-01T14:00:00Z";
            if (std::string why = implausible(run, *time, now); !why.empty()) return why;
            if (kept(options, period, run, *time)) placed.push_back({*time, place});
            return {};
        },
        [&](int number, const std::string& why) {
            // The reader names them on `err`; the page lists as many.
            linesRead = static_cast<std::size_t>(number);
            if (++damagedLines <= kNamedDamagedLines) damaged.emplace_back(number, why);
        },
        [&](std::string_view bytes) { hash.add(bytes); });
    if (read == HistoryRead::Unreadable) return std::nullopt;
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.time < b.time; });
    std::optional<std::int64_t> asOf, recentFrom;
    if (!placed.empty()) {
        asOf = placed.back().time;
        recentFrom = monthsBefore(*asOf, static_cast<int>(options.recentMonths));
        rules.recentFrom = recentFrom;
    }
    Report report(rules);
    report.madeAt = now;
    report.absolutePath = noPath ? path : utf8FromPath(absolute);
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
        if (!run) {
            err << "extctrl: " << path << " changed while it was read; no report\n";
            return std::nullopt;
        }
        take(report, *run, p.time);
    }
    if (!options.csv) writeHtml(report, path, options, out);
    out.flush();
    return report.damagedLines > 0 ? 1 : 0;
}

} // namespace caltrim::extctrl
