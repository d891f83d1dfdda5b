#include "core/k615_protocol.h"

#include "core/reply_shape.h"

namespace caltrim {

bool fieldDumpShape(std::string_view reply) {
    const auto lines = replyLines(reply);
    return lines && lines->size() == 1 && dumpLine(lines->front(), 4);
}

bool acDumpShape(std::string_view reply, int firstSlotColumn) {
    const int extra = firstSlotColumn - 1 - kAcHeaderColumns;
    if (extra < 0 || extra % kAcLineColumns != 0) return false;
    const auto lines = replyLines(reply);
    const auto extraLines = static_cast<std::size_t>(extra / kAcLineColumns);
    if (!lines || lines->size() != 1 + extraLines + kAcDumpSlots) return false;
    if (!dumpLine(lines->front(), 3, 2)) return false;
    for (std::size_t n = 1; n < lines->size(); ++n)
        if (!dumpLine((*lines)[n], 2)) return false;
    return true;
}

bool frequencyShape(std::string_view reply) {
    const auto lines = replyLines(reply);
    return lines && lines->size() == 2 && !lines->front().empty() &&
           (*lines)[1].size() == kFrequencyFieldWidth && wholeField((*lines)[1]);
}

namespace {

// Where the frequency word of a status line ends, when the line holds
// exactly one; npos otherwise.
std::size_t afterFrequencyWord(std::string_view line) {
    std::size_t found = std::string_view::npos;
    int count = 0;
    for (const std::string_view word : {"FRQ ", "FREQ"}) {
        for (auto at = line.find(word); at != std::string_view::npos;
             at = line.find(word, at + 1)) {
            ++count;
            found = at + word.size();
        }
    }
    return count == 1 ? found : std::string_view::npos;
}

} // namespace

bool statusFrequencyShape(std::string_view reply) {
    const auto lines = replyLines(reply);
    return lines && lines->size() == 1 && plainDecimal(statusFrequency(reply));
}

std::string_view statusFrequency(std::string_view reply) {
    const std::string_view line = reply.substr(0, reply.find("\r\n"));
    std::size_t at = afterFrequencyWord(line);
    if (at == std::string_view::npos) return {};
    while (at < line.size() && line[at] == ' ')
        ++at;
    return line.substr(at);
}

} // namespace caltrim
