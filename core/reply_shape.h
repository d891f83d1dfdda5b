// SPDX-License-Identifier: GPL-3.0-or-later
// What makes a calibrator reply fit to read a value from. A reply is judged by
// what its command's protocol fixes and by nothing else:
// - complete: it ends the way a reply ends (the terminator "*0" CR LF, or on a
//   link that takes it, CR LF alone) and holds "*0" nowhere else;
// - clean: before its end only printable ASCII characters, CR and LF;
// - read whole (CalibratorLink::lastReplyWhole), or confirmed by a whole
//   earlier reply to the same query (core/asked_twice.h);
// - the fields a step uses lie inside it and hold what its reader reads
//   (for a factor dump, a number that leadingNumber finds).
// Everything else in a reply is free: other columns, blanks, other text, more
// or fewer lines, line breaks as CR LF, LF or none. Anything that fails is a
// failed query for the caller; nothing here guesses the good part out of a
// damaged reply.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace caltrim {

class CalibratorLink;

// How a reply may end.
enum class ReplyEnd {
    // With the terminator "*0" CR LF.
    Terminator,
    // With the terminator, or with CR LF alone (a link with crLfEndsReply).
    TerminatorOrCrLf,
};

// The reply end that `link` takes.
ReplyEnd replyEndOf(const CalibratorLink& link);

// The text before the reply's end when the reply is complete and clean;
// nullopt otherwise.
std::optional<std::string_view> replyBody(std::string_view reply,
                                          ReplyEnd end = ReplyEnd::Terminator);

// Why replyBody gives nothing for `reply` ("no reply", "no reply end",
// "\"*0\" before its end", "a byte no calibrator sends"); empty when it gives
// the body.
std::string_view replyBodyFault(std::string_view reply, ReplyEnd end = ReplyEnd::Terminator);

// A digit, point or sign: a character that belongs to a number standing next
// to it (so a field or window that ends or starts beside one cuts the number).
bool numberCharacter(char c);

// The `width` characters of `body` from the 1-based column `column`, when they
// all lie inside it.
std::optional<std::string_view> columnField(std::string_view body, int column, std::size_t width);

// A whole number right-aligned in its field: blanks, an optional "-" (only
// when `signedField`), at least one digit, nothing after the digits.
bool wholeField(std::string_view field, bool signedField = true);

// An identity reply ("T" of the K615/K819, "V" of the E367): complete and
// clean, more than 50 characters in all, its first character a digit (the
// firmware version is its first four characters). Line breaks are free.
bool identityShape(std::string_view reply, ReplyEnd end = ReplyEnd::Terminator);

// A complete, clean identity too short to hold a version: some text and its
// end, 50 characters or fewer in all. A calibrator that answers so is taken at the firmware its
// programs assume when it tells none.
bool shortIdentityShape(std::string_view reply, ReplyEnd end = ReplyEnd::Terminator);

// A decimal number as the E367 takes and stores one: an optional "-" or "+",
// digits and at most one point anywhere, with at least one digit ("5.", ".5").
bool signedDecimal(std::string_view text);

// A plain decimal number as the calibrator writes one: an optional "-",
// digits, optionally a point and more digits (at least one digit in all).
bool plainDecimal(std::string_view text);

// A reply as a person can read it in a transcript or the history: printable
// ASCII as it stands, CR as \r, LF as \n, a backslash doubled, any other byte
// as \xNN; cut after `limit` bytes of the reply with "... (N bytes)" added.
std::string shownReply(std::string_view reply, std::size_t limit = 240);

} // namespace caltrim
