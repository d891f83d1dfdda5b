// SPDX-License-Identifier: GPL-3.0-or-later
// extctrl's work on a record file: showing it field by field, setting fields
// and the record length of each program. Built on the core's record code.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caltrim::extctrl {

// The record length that program `name` reads and writes; none for a name
// that is not a program of the suite.
std::optional<int> recordLengthFor(std::string_view name);
// The programs whose record is `length` bytes, joined by ", ".
std::string programsWithLength(int length);

// A record text for the terminal: Windows-1252 as UTF-8 in quotes; quotes,
// backslashes and control characters escaped (\r, \n, \t, else \xHH).
std::string shown(std::string_view text);

// Prints the record's fields by name to `out`, control characters escaped.
// Says on `err` when the file is missing, empty, short or oversized; then the
// result is 1 (0 for a sound record). `length` is the record length asked
// for; without it the file's own length picks it.
int showRecord(const std::string& path, std::optional<int> length, std::ostream& out,
               std::ostream& err);

// Sets fields from FIELD=VALUE texts (values in UTF-8, stored as Windows-1252)
// and writes the record at `length` bytes (without it: the length of an
// existing record, else 215). Every assignment is checked first; on any
// refusal nothing is written and the result is 1.
int setFields(const std::string& path, std::optional<int> length,
              const std::vector<std::string>& assignments, std::ostream& err);

// Writes a new record of `length` bytes holding the FIELD=VALUE texts and
// blanks and zeros elsewhere. An existing file is refused unless `replace`.
// Every assignment is checked first; on any refusal nothing is written and
// the result is 1.
int writeNewRecord(const std::string& path, int length, const std::vector<std::string>& assignments,
                   bool replace, std::ostream& err);

// The record's bytes as they stand (empty when there is no file).
std::string recordBytes(const std::string& path);

// Prints what a program handed back in the record: the verdict fields and the
// result text, then every other field whose bytes differ from `before` (the
// file before the run).
void printHandedBack(const std::string& path, int length, const std::string& before,
                     std::ostream& out);

} // namespace caltrim::extctrl
