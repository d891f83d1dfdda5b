// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/k615_protocol.h"

#include "core/refused_reply.h"
#include "core/value_text.h"

namespace caltrim {

namespace {

// Picks values out of calibrator replies by position and refuses a reply as a whole rather than
// return a doubtful number. Each reader first asks replyBody for the usable part, then cuts out
// its field and tests the characters; a failure at any step gives nullopt. The frequency readers
// return views, so a caller must keep the reply's text alive while it uses them.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool lineBreakOrBlank(char c) {
    return c == ' ' || c == '\r' || c == '\n';
}

} // namespace

std::vector<DumpField> dumpFields(std::initializer_list<int> columns) {
    std::vector<DumpField> fields;
    for (const int column : columns)
        if (column > 0) fields.push_back({column, kDumpFieldWidth});
    return fields;
}

namespace {

// The text of `field` inside the body of `reply`.
std::optional<std::string_view> fieldText(std::string_view reply, ReplyEnd end, DumpField field) {
    const auto body = replyBody(reply, end);
    if (!body) return std::nullopt;
    return columnField(*body, field.column, field.width);
}

} // namespace

std::optional<double> dumpFieldNumber(const FactorDump& dump, DumpField field, std::string& why,
                                      const FieldReader& read) {
    const auto text = fieldText(dump.reply, dump.end, field);
    if (!text) {
        why = replyBody(dump.reply, dump.end) ? std::string("a field it uses lies beyond its end")
                                              : std::string(replyBodyFault(dump.reply, dump.end));
        return std::nullopt;
    }
    const auto number = read(*text);
    if (!number) {
        why = "no number in a field it uses";
        return std::nullopt;
    }
    if (dump.check) {
        const auto before = fieldText(*dump.check, dump.end, field);
        if (!before || !read(*before) || *before != *text) {
            why = kDisagreesWithFirst;
            return std::nullopt;
        }
    }
    return number;
}

std::optional<std::string_view> frequencyField(std::string_view reply, ReplyEnd end) {
    const auto body = replyBody(reply, end);
    if (!body) return std::nullopt;
    const auto lf = body->find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    // lf counts from 0 and columns count from 1, so a line feed at index 4 puts the field at
    // column 6.
    const auto field = columnField(*body, static_cast<int>(lf + 2), kFrequencyFieldWidth);
    if (!field) return std::nullopt;
    // The number, then nothing but blanks and line ends within the field.
    std::size_t stop = field->size();
    while (stop > 0 && lineBreakOrBlank((*field)[stop - 1]))
        --stop;
    const std::string_view number = field->substr(0, stop);
    if (!wholeField(number)) return std::nullopt;
    // A digit right after the field: the number runs on past it.
    const std::size_t after = lf + 1 + kFrequencyFieldWidth;
    if (after < body->size() && isDigit((*body)[after])) return std::nullopt;
    return number.substr(number.find_first_not_of(' '));
}

std::optional<std::string_view> statusFrequency(std::string_view reply, ReplyEnd end) {
    const auto body = replyBody(reply, end);
    if (!body) return std::nullopt;
    // The text starts 4 characters after the word's first letter.
    std::size_t at = body->find("FRQ");
    if (at == std::string_view::npos) at = body->find("FREQ");
    // In "FRQ=50" the four characters passed over are the word and the sign after it; in "FREQ 50"
    // they are the word itself.
    at = at == std::string_view::npos ? 3 : at + 4;
    // substr would throw for a start beyond the body. A start equal to its size passes and ends as
    // nullopt below, on empty text.
    if (at > body->size()) return std::nullopt;
    // What is passed over must not hold the number's first character.
    if (at > 0 && numberCharacter((*body)[at - 1])) return std::nullopt;
    std::string_view text = body->substr(at);
    text = text.substr(0, text.find_first_of("\r\n"));
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    if (!plainDecimal(text)) return std::nullopt;
    return text;
}

} // namespace caltrim
