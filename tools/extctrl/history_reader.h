// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the adjustment history back: one run per line, read as a stream so
// that a history of any length costs the memory of one line. A damaged line
// is named by its number and skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "history/factor_series.h"
#include "system/regular_file.h"

namespace caltrim::extctrl {

// What the whole read found.
enum class HistoryRead { Whole, Damaged, Unreadable };

// Damaged lines named one by one; of more, only the count is told.
inline constexpr std::size_t kNamedDamagedLines = 100;

// Calls `each` with every run of the history file `path` and its line number,
// in file order. A damaged line (no JSON object) is reported on `err`
// ("extctrl: PATH, line N is damaged (...); skipped", the first
// kNamedDamagedLines, then their count) and given to `damaged` when set; a
// file that cannot be read, or is no regular file, is reported too. Blank
// lines (with any line ending) and a byte-order mark at the start are
// neither runs nor damage. Fields of another
// type than the history writes read as empty (texts also take numbers and
// true/false).
HistoryRead readHistory(const std::string& path, std::ostream& err,
                        const std::function<void(const HistoryRun&, int)>& each,
                        const std::function<void(int, const std::string&)>& damaged = {});

// Where a line of the history lies in its file (its end not counted).
struct LinePlace {
    long long offset = 0;
    std::size_t length = 0;
};

// readHistory, with each run's place, so that it can be read again
// (HistoryLines) in another order. `each` may find a run damaged (a run no
// program can have written): it returns why, and the line is then reported
// and counted as any damaged line; an empty text takes the run. `bytes`, when
// set, is given every byte of the file as it is read, in order.
HistoryRead
readHistoryPlaced(const std::string& path, std::ostream& err,
                  const std::function<std::string(const HistoryRun&, int, LinePlace)>& each,
                  const std::function<void(int, const std::string&)>& damaged = {},
                  const std::function<void(std::string_view)>& bytes = {});

// The runs of a history file read again at their places, in any order.
class HistoryLines {
public:
    explicit HistoryLines(const std::string& path);
    ~HistoryLines();
    HistoryLines(const HistoryLines&) = delete;
    HistoryLines& operator=(const HistoryLines&) = delete;

    // The run at `place`; none when the file cannot be read there any more
    // or the line no longer holds a run (the file changed since).
    std::optional<HistoryRun> runAt(LinePlace place);

private:
    struct Parser;
    RegularFile file_;
    std::unique_ptr<Parser> parser_;
    std::string line_;
    // The bytes last read from the file and where they start: runs asked for
    // in the file's order are read a block at a time, not a line at a time.
    std::string block_;
    long long blockStart_ = 0;
};

// A CSV field, quoted when it holds a comma, a quote, a line end or blanks
// at either end.
std::string csvField(const std::string& text);

// A text field of the history (a calibrator's name, a command, a reply) as a
// spreadsheet should show it: a leading "=", "+", "-", "@", tab or CR gets a
// "'" in front, so that no cell runs as a formula, and control characters
// (NUL, ESC, line ends, ...) are written as \xNN. Then csvField.
std::string spreadsheetText(const std::string& text);

// Seconds since the epoch of a date or time the history's readers accept
// (ISO 8601; a date alone is its start, UTC).
std::optional<std::int64_t> historyTime(const std::string& text);

} // namespace caltrim::extctrl
