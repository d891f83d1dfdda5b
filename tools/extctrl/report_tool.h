// SPDX-License-Identifier: GPL-3.0-or-later
// extctrl report: the factor series of the adjustment history, their sizes,
// drift rates and flags, with a summary of the period, as one self-contained
// HTML page with a chart per series, or as CSV.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "history/factor_series.h"

namespace caltrim::extctrl {

struct ReportOptions {
    // Only runs from `since` and up to `until` (ISO 8601; `until` as a date
    // alone takes in its whole day).
    std::string since, until;
    std::string program, port, instrument;
    SeriesRules rules;
    // The recent window: this many months up to the newest run the report
    // takes (flags, trends and the overview look at it).
    double recentMonths = 12;
    // Adjustments of one factor within this many hours are one visit.
    double visitHours = 8;
    // The station the page names in its title.
    std::string station;
    bool csv = false;
};

// The problem with the options, empty when they can be used.
std::string reportOptionsProblem(const ReportOptions& options);

// Writes the report of the history file `path` to `out`, the CSV row by row
// as the history is read. A damaged line is named by its number on `err`,
// listed on the page and skipped. Returns 0, or 1 when a line was damaged;
// nullopt, with nothing written, when the file cannot be read.
std::optional<int> writeReport(const std::string& path, const ReportOptions& options,
                               std::ostream& out, std::ostream& err);

} // namespace caltrim::extctrl
