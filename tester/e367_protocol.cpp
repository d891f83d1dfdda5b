// SPDX-License-Identifier: GPL-3.0-or-later
#include "tester/e367_protocol.h"

#include "core/value_text.h"

namespace caltrim::tester {
namespace {

// Checks what the calibrator sends back: single fields of a factor download and the number in a
// measured value. downloadSeparator tells where a field ends, downloadField tests a field against
// the slot expected there, and readingNumber searches the body that replyBody extracts.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

bool downloadSeparator(char c) {
    return (c >= kDownloadFirstLetter && c <= kDownloadLastLetter) || c == '*';
}

bool downloadField(std::string_view field, int slot) {
    if (field.size() < kDownloadHead || field[0] < kDownloadFirstLetter ||
        field[0] > kDownloadLastLetter)
        return false;
    int number = 0;
    for (std::size_t i = 1; i < kDownloadHead; ++i) {
        if (!isDigit(field[i])) return false;
        // Builds the number digit by digit: "012" gives 0, 1 and then 12.
        number = number * 10 + (field[i] - '0');
    }
    // A lost, repeated or swapped field shows up here, since its number no longer matches its
    // place.
    if (number != slot) return false;
    std::string_view text = field.substr(kDownloadHead);
    const auto first = text.find_first_not_of(" \r\n");
    if (first == std::string_view::npos) return true; // an empty slot
    text = text.substr(first, text.find_last_not_of(" \r\n") - first + 1);
    return signedDecimal(text);
}

std::optional<double> readingNumber(std::string_view reply, ReplyEnd end, std::size_t skip,
                                    std::size_t within) {
    const auto body = replyBody(reply, end);
    if (!body || body->size() < skip) return std::nullopt;
    // A digit in the skipped lead means the value begins earlier than expected; refusing it avoids
    // reading a number without its first digits.
    for (const char c : body->substr(0, skip))
        if (numberCharacter(c)) return std::nullopt;
    // The window ends where the conversion ends it: digits beyond it are not
    // read ("000000051200999" reads 51200 in 12 characters).
    return foundLeadingNumber(body->substr(skip).substr(0, within));
}

} // namespace caltrim::tester
