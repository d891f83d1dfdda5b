// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/reply_shape.h"

#include <cstdio>

#include "core/calibrator_link.h"
#include "core/value_text.h"

namespace caltrim {

namespace {

// Judges a reply by its bytes alone: whether it ended properly, and whether its text has the form
// of a field, number or identity. splitBody is the common first step; replyBody turns its outcome
// into the text before the end, and replyBodyFault into words for a refusal. The column, field and
// number tests take text directly, while the identity tests go through replyBody. The views
// returned point into the caller's text, which must outlive them.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isPrintable(char c) {
    return c >= ' ' && c <= '~';
}

// Compared with the whole reply, its end included: 50 bytes is still short, 51 is long.
constexpr std::size_t kIdentityLongerThan = 50;
constexpr std::string_view kCrLf = "\r\n";

} // namespace

ReplyEnd replyEndOf(const CalibratorLink& link) {
    return link.rules().crLfEndsReply ? ReplyEnd::TerminatorOrCrLf : ReplyEnd::Terminator;
}

bool numberCharacter(char c) {
    return isDigit(c) || c == '.' || c == '-' || c == '+';
}

namespace {

// Printable ASCII (blank to "~"), CR and LF only.
bool cleanText(std::string_view text) {
    for (const char c : text)
        if (!isPrintable(c) && c != '\r' && c != '\n') return false;
    return true;
}

enum class BodyFault { None, Empty, NoEnd, InnerTerminator, Unclean };

// The first fault found is the one reported, in the order of the tests. `body` is set only once an
// end was found, and then even if a later test fails, so callers use it only with None.
BodyFault splitBody(std::string_view reply, ReplyEnd end, std::string_view& body) {
    if (reply.empty()) return BodyFault::Empty;
    const std::string_view terminator = kReplyTerminator;
    if (reply.ends_with(terminator))
        body = reply.substr(0, reply.size() - terminator.size());
    else if (end == ReplyEnd::TerminatorOrCrLf && reply.ends_with(kCrLf))
        body = reply.substr(0, reply.size() - kCrLf.size());
    else
        return BodyFault::NoEnd;
    // "*0" anywhere else means two replies, or one cut and joined to another.
    if (body.find("*0") != std::string_view::npos || body.ends_with('*'))
        return BodyFault::InnerTerminator;
    if (!cleanText(body)) return BodyFault::Unclean;
    return BodyFault::None;
}

} // namespace

std::optional<std::string_view> replyBody(std::string_view reply, ReplyEnd end) {
    std::string_view body;
    if (splitBody(reply, end, body) != BodyFault::None) return std::nullopt;
    return body;
}

std::string_view replyBodyFault(std::string_view reply, ReplyEnd end) {
    std::string_view body;
    switch (splitBody(reply, end, body)) {
    case BodyFault::None:
        return {};
    case BodyFault::Empty:
        return "no reply";
    case BodyFault::NoEnd:
        return "no reply end";
    case BodyFault::InnerTerminator:
        return "\"*0\" before its end";
    case BodyFault::Unclean:
        return "a byte no calibrator sends";
    }
    return {};
}

std::optional<std::string_view> columnField(std::string_view body, int column, std::size_t width) {
    if (column < 1) return std::nullopt;
    const auto start = static_cast<std::size_t>(column - 1);
    // The start is tested first, because the unsigned subtraction would wrap if it lay past the
    // end. In "ABCDEF", column 3 with width 2 gives "CD".
    if (start > body.size() || body.size() - start < width) return std::nullopt;
    return body.substr(start, width);
}

// Blanks may stand only in front: "  12" passes, while "12 " and a field of blanks fail. A minus
// passes only with `signedField`, and needs a digit after it.
bool wholeField(std::string_view field, bool signedField) {
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    if (signedField && i < field.size() && field[i] == '-') ++i;
    if (i == field.size()) return false;
    for (; i < field.size(); ++i)
        if (!isDigit(field[i])) return false;
    return true;
}

bool identityShape(std::string_view reply, ReplyEnd end) {
    const auto body = replyBody(reply, end);
    // The length is tested before front(), which needs a body that is not empty.
    return body && reply.size() > kIdentityLongerThan && isDigit(body->front());
}

bool shortIdentityShape(std::string_view reply, ReplyEnd end) {
    const auto body = replyBody(reply, end);
    return body && !body->empty() && reply.size() <= kIdentityLongerThan;
}

// Looser than plainDecimal: "+5", ".5" and "5." all pass. An empty text or a lone sign fails for
// want of a digit.
bool signedDecimal(std::string_view text) {
    if (text.starts_with('-') || text.starts_with('+')) text.remove_prefix(1);
    bool digit = false;
    bool point = false;
    for (const char c : text) {
        if (isDigit(c))
            digit = true;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

// A point needs a digit on both sides: "-0.5" passes, ".5", "5." and "+5" do not.
bool plainDecimal(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    bool digit = false;
    bool point = false;
    for (const char c : text) {
        if (isDigit(c))
            digit = true;
        else if (c == '.' && !point && digit)
            point = true;
        else
            return false;
    }
    return digit && !text.ends_with('.');
}

std::string shownReply(std::string_view reply, std::size_t limit) {
    std::string out;
    // The limit counts bytes of the reply, not of the escaped text, which can be up to four times
    // as long.
    const std::string_view shown = reply.substr(0, limit);
    for (const char c : shown) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (isPrintable(c))
            out += c;
        else {
            char hex[8];
            // Where char is signed, a byte such as 0x80 is negative and would print as eight hex
            // digits without the cast.
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            out += hex;
        }
    }
    // The count given is that of the full reply, so a cut one still shows its real length.
    if (shown.size() < reply.size()) out += "... (" + std::to_string(reply.size()) + " bytes)";
    return out;
}

} // namespace caltrim
