#include "core/reply_shape.h"

#include "core/calibrator_link.h"
#include "core/k615_protocol.h"

namespace caltrim {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isPrintable(char c) {
    return c >= ' ' && c <= '~';
}

constexpr std::size_t kIdentityLongerThan = 50;

} // namespace

std::optional<std::string_view> replyBody(std::string_view reply) {
    const std::string_view terminator = kReplyTerminator;
    if (!reply.ends_with(terminator)) return std::nullopt;
    const std::string_view body = reply.substr(0, reply.size() - terminator.size());
    // "*0" anywhere else means two replies, or one cut and joined to another.
    if (body.find("*0") != std::string_view::npos || body.ends_with('*')) return std::nullopt;
    return body;
}

std::optional<std::vector<std::string_view>> replyLines(std::string_view reply) {
    const auto body = replyBody(reply);
    if (!body) return std::nullopt;
    std::vector<std::string_view> lines;
    std::string_view rest = *body;
    while (!rest.empty()) {
        const auto cr = rest.find("\r\n");
        if (cr == std::string_view::npos) return std::nullopt;
        const std::string_view line = rest.substr(0, cr);
        for (const char c : line)
            if (!isPrintable(c)) return std::nullopt;
        lines.push_back(line);
        rest.remove_prefix(cr + 2);
    }
    return lines;
}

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

bool dumpLine(std::string_view line, int count, int trailingBlanks) {
    if (count < 1 || trailingBlanks < 0) return false;
    const std::size_t width = static_cast<std::size_t>(count) * kDumpFieldWidth +
                              static_cast<std::size_t>(count - 1) * 2 +
                              static_cast<std::size_t>(trailingBlanks);
    if (line.size() != width) return false;
    for (int k = 0; k < count; ++k) {
        const std::size_t start = static_cast<std::size_t>(k) * (kDumpFieldWidth + 2);
        if (!wholeField(line.substr(start, kDumpFieldWidth))) return false;
        const std::size_t gap = start + kDumpFieldWidth;
        const std::size_t gapWidth = k + 1 < count ? 2 : static_cast<std::size_t>(trailingBlanks);
        if (line.substr(gap, gapWidth).find_first_not_of(' ') != std::string_view::npos)
            return false;
    }
    return true;
}

bool identityShape(std::string_view reply) {
    const auto lines = replyLines(reply);
    if (!lines || lines->size() != 1 || reply.size() <= kIdentityLongerThan) return false;
    const std::string_view line = lines->front();
    // A version of one or two whole digits, as every firmware has had.
    std::size_t i = 0;
    while (i < line.size() && isDigit(line[i]))
        ++i;
    if (i == 0 || i > 2) return false;
    // Every version has its point ("8.10", "10.2"): the tail of an identity
    // ("9 MULTIFUNCTION ...") arriving late in place of a lost reply does not.
    if (i == line.size() || line[i] != '.') return false;
    const std::size_t fraction = ++i;
    while (i < line.size() && isDigit(line[i]))
        ++i;
    if (i == fraction) return false;
    return i < line.size() && line[i] == ' ';
}

bool shortIdentityShape(std::string_view reply) {
    const auto lines = replyLines(reply);
    return lines && lines->size() == 1 && reply.size() <= kIdentityLongerThan;
}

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

} // namespace caltrim
