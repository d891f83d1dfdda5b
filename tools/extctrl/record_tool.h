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

// Prints the record's fields by name to `out`. Says on `err` when the file
// is missing, empty, short, oversized or holds what no record holds; then the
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

// Prints the verdict fields and the result text of the record.
void printVerdict(const std::string& path, int length, std::ostream& out);

} // namespace caltrim::extctrl
