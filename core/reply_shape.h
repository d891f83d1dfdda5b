// The shapes of the calibrator replies that a factor, a stored value, a
// firmware number or a handed-back value is taken from. A value is read only
// from a reply that has exactly the shape the calibrator sends: nothing before
// its first field, the number of fields it sends, each field a number of the
// kind that field holds, and one terminator at the very end. Anything else
// (a reply cut short, joined to a later attempt, with junk before or after it,
// with bytes a calibrator never sends) is a failed query for the caller.
// Nothing here tries to find a good part inside a damaged reply.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace caltrim {

// The text before the terminator when `reply` ends with "*0" CR LF and holds
// "*0" nowhere else; nullopt otherwise.
std::optional<std::string_view> replyBody(std::string_view reply);

// The lines of a reply's body, each without its CR LF, when the body is made
// of whole lines that each end with CR LF and hold only printable ASCII
// characters (blank to "~"): no lone CR or LF, no NUL, no control character,
// no byte above 0x7E. nullopt for anything else, including a reply without
// its one terminator at the end.
std::optional<std::vector<std::string_view>> replyLines(std::string_view reply);

// A whole number right-aligned in its field: blanks, an optional "-" (only
// when `signedField`), at least one digit, nothing after the digits.
bool wholeField(std::string_view field, bool signedField = true);

// A line of `count` 9-character whole-number fields, two blanks apart,
// followed by exactly `trailingBlanks` blanks (the factor dump's lines,
// core/k615_protocol.h).
bool dumpLine(std::string_view line, int count, int trailingBlanks = 0);

// An identity reply ("T" of the K615/K819, "V" of the E367): one line of
// more than 50 characters in all, starting with the firmware version (one or
// two digits, a point and more digits) followed by a blank.
bool identityShape(std::string_view reply);

// A complete identity too short to hold a version: one whole printable line
// and the terminator, 50 characters or fewer in all. A calibrator that answers
// so is taken at the firmware its programs assume when it tells none.
bool shortIdentityShape(std::string_view reply);

// A decimal number as the E367 takes and stores one: an optional "-" or "+",
// digits and at most one point anywhere, with at least one digit ("5.", ".5").
bool signedDecimal(std::string_view text);

// A plain decimal number as the calibrator writes one: an optional "-",
// digits, optionally a point and more digits (at least one digit in all).
bool plainDecimal(std::string_view text);

} // namespace caltrim
