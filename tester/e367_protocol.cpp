#include "tester/e367_protocol.h"

#include "core/reply_shape.h"

namespace caltrim::tester {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A factor text as the calibrator stores one: empty, or an optional sign,
// digits and at most one point, with at least one digit.
bool storedFactorText(std::string_view text) {
    return text.empty() || signedDecimal(text);
}

} // namespace

bool downloadLine(std::string_view line, int slot) {
    if (line.size() < kDownloadHead || line[0] < kDownloadFirstLetter ||
        line[0] > kDownloadLastLetter || line[kDownloadBlankAt] != ' ')
        return false;
    int number = 0;
    for (std::size_t i = 1; i < kDownloadBlankAt; ++i) {
        if (!isDigit(line[i])) return false;
        number = number * 10 + (line[i] - '0');
    }
    return number == slot && storedFactorText(line.substr(kDownloadHead));
}

bool readbackShape(std::string_view reply) {
    const auto lines = replyLines(reply);
    return lines && lines->size() == 1 && lines->front().starts_with(kReadingLead) &&
           plainDecimal(lines->front().substr(kReadingLead.size()));
}

} // namespace caltrim::tester
