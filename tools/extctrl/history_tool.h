// SPDX-License-Identifier: GPL-3.0-or-later
// extctrl's view of the adjustment history: the runs of a history file as a
// table (one row per command, grouped by run) or as CSV.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace caltrim::extctrl {

struct HistoryView {
    // Only runs that started at or after this time (UTC, ISO 8601; a date
    // alone means its start).
    std::string since;
    // Only runs of this program.
    std::string program;
    bool csv = false;
};

// Whether `since` is a date or time that the view understands.
bool validSince(const std::string& since);

// Prints the runs of the history file `path`. A damaged line is named by its
// number on `err` and skipped. Returns 0, or 1 when the file cannot be read
// or a line was damaged.
int printHistory(const std::string& path, const HistoryView& view, std::ostream& out,
                 std::ostream& err);

} // namespace caltrim::extctrl
