// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/extctrl/history_reader.h"

#include "core/exchange_observer.h"
#include "core/number_text.h"
#include "system/regular_file.h"
#include "system/system_text.h"

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <simdjson.h>
#include <string_view>
#include <vector>

namespace caltrim::extctrl {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// A field the history writes as text; numbers and true/false as the line
// has them, anything else empty.
std::string text(element value) {
    // The parser reports UINT64 only for whole numbers too large for int64, so both cases are
    // needed to print, say, 18446744073709551615 digit for digit. A null, an array or an object
    // ends in the default case and reads the same as an empty string.
    switch (value.type()) {
    case element_type::STRING:
        return std::string(std::string_view(value));
    case element_type::INT64:
        return std::to_string(int64_t(value));
    case element_type::UINT64:
        return std::to_string(uint64_t(value));
    case element_type::DOUBLE:
        return plainNumberText(double(value));
    case element_type::BOOL:
        return bool(value) ? "true" : "false";
    default:
        return {};
    }
}

// A whole-number field; 0 when it is none or out of range.
int integer(element value) {
    // The value is read at 64 bits and tested before it is narrowed: 4294967297 cast straight to a
    // 32-bit int would come out as 1, here it gives 0. A number written as 5.0 is a double to the
    // parser and gives 0 as well, so a caller cannot tell a real 0 from an unusable field.
    int64_t n = 0;
    if (value.get_int64().get(n) != simdjson::SUCCESS) return 0;
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return 0;
    return static_cast<int>(n);
}

// Whole numbers are converted, so 1 in the line gives 1.0. A null or a text gives nullopt, which
// keeps a missing value apart from a true zero.
std::optional<double> number(element value) {
    double n = 0;
    if (value.get_double().get(n) != simdjson::SUCCESS || !std::isfinite(n)) return std::nullopt;
    return n;
}

// A value that is not an array is passed over without a word: a field of the wrong type leaves its
// part of the run empty and does not make the line damaged.
template <typename F> void eachOf(element value, F&& f) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return;
    for (element item : array)
        f(item);
}

// As eachOf, for an object's fields. The key handed to `f` points into the parser's own memory, so
// a callback that keeps it must copy it before the next line is parsed.
template <typename F> void fieldsOf(element value, F&& f) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return;
    for (auto field : object)
        f(field.key, field.value);
}

// An item that has no text form becomes an empty string instead of being dropped, so the others
// keep their positions.
std::vector<std::string> texts(element value) {
    std::vector<std::string> out;
    eachOf(value, [&](element item) { out.push_back(text(item)); });
    return out;
}

// Fills `run` from the keys in the order the line has them; an unknown key is ignored. When a key
// comes twice, the later text or number wins, while factors, commands and notes are added to those
// already there. Everything is copied into strings and numbers, for the parsed line does not
// outlive the next parse.
void readRun(simdjson::dom::object line, HistoryRun& run) {
    for (auto [key, value] : line) {
        if (key == "time") {
            run.time = text(value);
        } else if (key == "program") {
            run.program = text(value);
        } else if (key == "port") {
            run.port = text(value);
        } else if (key == "device") {
            run.device = text(value);
        } else if (key == "instrument") {
            run.instrument = text(value);
        } else if (key == "firmware") {
            run.firmware = text(value);
        } else if (key == "version") {
            run.version = text(value);
        } else if (key == "revision") {
            run.revision = text(value);
        } else if (key == "operator") {
            run.operatorName = text(value);
        } else if (key == "station") {
            run.station = text(value);
        } else if (key == "instrumentSerial") {
            run.instrumentSerial = text(value);
        } else if (key == "identity") {
            run.identity = text(value);
        } else if (key == "testPoint") {
            // Anything but an object leaves the test point unset, which differs from a test point
            // whose fields are all empty.
            if (!value.is_object()) continue;
            HistoryRun::TestPoint point;
            fieldsOf(value, [&](std::string_view k, element v) {
                // Integer fields are numbers; every field is kept as text too.
                std::string t = text(v);
                // Only a whole number sets the typed field; 12.5 would be found in `fields` alone,
                // as text.
                if (k == "percentOfSpec" && v.type() == element_type::INT64)
                    point.percentOfSpec = integer(v);
                if (k == "functionCode") point.functionCode = t;
                if (k == "nominal") point.nominal = t;
                if (k == "range") point.range = t;
                if (k == "reading") point.reading = t;
                if (k == "frequency") point.frequency = t;
                // This must stay the last use of `t`, because its text is moved out here. Every
                // field lands in this list, also those without a member of their own.
                point.fields.emplace_back(std::string(k), std::move(t));
            });
            run.testPoint = std::move(point);
        } else if (key == "factorsBefore") {
            // An entry that is no object still adds an empty set of factors, so the count matches
            // the line's.
            eachOf(value, [&](element entry) {
                HistoryRun::Factors factors;
                fieldsOf(entry, [&](std::string_view k, element v) {
                    if (k == "slot") factors.slot = integer(v);
                    if (k != "values") return;
                    // A factor the program could not read is written as null.
                    fieldsOf(v, [&](std::string_view name, element n) {
                        if (const auto x = number(n)) factors.values.emplace_back(name, *x);
                    });
                });
                run.factorsBefore.push_back(std::move(factors));
            });
        } else if (key == "commands") {
            eachOf(value, [&](element entry) {
                HistoryRun::Command command;
                fieldsOf(entry, [&](std::string_view k, element v) {
                    if (k == "command") command.command = text(v);
                    if (k == "outcome") command.outcome = text(v);
                    if (k == "reply") command.reply = text(v);
                    if (k == "attempts") command.attempts = integer(v);
                });
                run.commands.push_back(std::move(command));
            });
        } else if (key == "entered") {
            run.entered = texts(value);
        } else if (key == "boxes") {
            run.boxes = texts(value);
        } else if (key == "verdict") {
            if (!value.is_object()) continue;
            HistoryRun::Verdict verdict;
            fieldsOf(value, [&](std::string_view k, element v) {
                if (k == "restartFlag") verdict.restartFlag = integer(v);
                if (k == "rerunCountOut") verdict.rerunCountOut = integer(v);
                if (k == "resultText") verdict.resultText = text(v);
                // Only a literal false clears the flag; a value of another type counts as written.
                // The type test must come first, since converting a value that is not a boolean
                // throws.
                if (k == "written") verdict.written = !v.is_bool() || bool(v);
                if (k == "failure") verdict.failure = text(v);
            });
            run.verdict = std::move(verdict);
        } else if (key == "notes") {
            eachOf(value, [&](element entry) {
                std::string k, v;
                fieldsOf(entry, [&](std::string_view name, element item) {
                    if (name == "key") k = text(item);
                    if (name == "value") v = text(item);
                });
                run.notes.emplace_back(std::move(k), std::move(v));
            });
        } else if (key == "exitCode") {
            run.exitCode = integer(value);
        } else if (key == "run") {
            run.runId = text(value);
        } else if (key == "intent") {
            // A run about to send this command; read alone, its own line
            // never came.
            run.interrupted = true;
            // The announced command is added after the commands read so far, with no reply and
            // zero attempts, as nothing is known of how it went.
            run.commands.push_back({text(value), kInterruptedOutcome, {}, 0});
            run.notes.emplace_back("interrupted", "the run ended after it said it would send " +
                                                      text(value) + ": the factor may be set");
            // Keys are taken in the line's order, so this drops a verdict that stands before the
            // intent.
            run.verdict.reset();
        }
    }
}

// One line of the history as a run; nullopt with `why` set when the line is
// no JSON object.
std::optional<HistoryRun> parseLine(simdjson::dom::parser& parser, const std::string& line,
                                    std::string& why) {
    // The parsed document lives in `parser` and is overwritten by its next parse, so readRun has
    // to finish with it before this function returns.
    element document;
    if (const auto error = parser.parse(line).get(document); error != simdjson::SUCCESS) {
        why = simdjson::error_message(error);
        return std::nullopt;
    }
    // Valid JSON may still be an array or a bare number; such a line is refused here with a reason
    // of its own. An empty object passes and gives a run with nothing filled in.
    simdjson::dom::object object;
    if (document.get_object().get(object) != simdjson::SUCCESS) {
        why = "not a run";
        return std::nullopt;
    }
    HistoryRun run;
    readRun(object, run);
    return run;
}

} // namespace

namespace {

// A line as read: its end, a carriage return before it and, on the first
// line, a byte-order mark taken off; empty when it holds only blanks.
std::string_view cleanLine(std::string_view line, bool first) {
    // The mark goes first, so that a first line holding only the mark and a line ending counts as
    // blank. One carriage return at most is removed, and the result is a view into the caller's
    // text.
    if (first && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return {};
    return line;
}

} // namespace

// Reads the file block by block, cuts it into lines and hands each finished run to `each` as its
// line is met. Interrupted runs are held back and handed over after the last line, so they arrive
// out of file order. A damaged line does not stop the reading; a failed read does.
HistoryRead
readHistoryPlaced(const std::string& path, std::ostream& err,
                  const std::function<std::string(const HistoryRun&, int, LinePlace)>& each,
                  const std::function<void(int, const std::string&)>& damaged,
                  const std::function<void(std::string_view)>& bytes) {
    // Only a regular file is read, and opening it never waits: a FIFO, a
    // device (an endless /dev/zero) or a folder is refused in a plain word.
    RegularFile file = RegularFile::open(path, RegularFile::Mode::Read);
    if (!file.isOpen()) {
        err << "extctrl: no history at " << path << ": " << file.reason() << "\n";
        return HistoryRead::Unreadable;
    }
    HistoryRead result = HistoryRead::Whole;
    // Counts every damaged line, though only the first kNamedDamagedLines are named in `err`; the
    // rest are summed up at the end.
    std::size_t damagedLines = 0;
    // One parser for the whole read: its buffers grow to the longest line once.
    simdjson::dom::parser parser;
    std::string why;
    int number = 0;
    long long offset = 0;
    // `each` may turn down a run that parsed well by returning a reason; the line is then counted
    // and reported just like one that is no JSON. An empty string accepts the run.
    const auto give = [&](const HistoryRun& run, int at, LinePlace place) {
        why = each(run, at, place);
        if (why.empty()) return;
        if (++damagedLines <= kNamedDamagedLines)
            err << "extctrl: " << path << ", line " << at << " is damaged (" << why
                << "); skipped\n";
        if (damaged) damaged(at, why);
        result = HistoryRead::Damaged;
    };
    // Intent lines wait for their run's own line, which makes them moot;
    // those still waiting at the end are runs that were interrupted.
    struct Waiting {
        // The line's number and place are kept with the run, because by the time it is handed over
        // the reading has moved on to the end of the file.
        HistoryRun run;
        int number;
        LinePlace place;
    };
    std::vector<Waiting> waiting;
    const auto take = [&](const std::string& raw) {
        // The place is taken from the raw line, with any byte-order mark and carriage return, so
        // that it matches the bytes in the file. A first line of 10 bytes gets offset 0 and length
        // 10, and the next one starts at 11, the line feed being counted below.
        const LinePlace place{offset, raw.size()};
        offset += static_cast<long long>(raw.size()) + 1;
        // A blank line, whatever its ending, is no run and no damage.
        const std::string_view line = cleanLine(raw, ++number == 1);
        // The number and the offset have already moved on, so blank lines still count and later
        // lines are named by their true position.
        if (line.empty()) return;
        std::optional<HistoryRun> run = parseLine(parser, std::string(line), why);
        if (!run) {
            if (++damagedLines <= kNamedDamagedLines)
                err << "extctrl: " << path << ", line " << number << " is damaged (" << why
                    << "); skipped\n";
            if (damaged) damaged(number, why);
            result = HistoryRead::Damaged;
            return;
        }
        // A run's later intent holds all of its earlier one; its own line
        // makes both moot.
        if (!run->runId.empty())
            std::erase_if(waiting, [&](const Waiting& w) { return w.run.runId == run->runId; });
        // Since the erasing above comes first, at most one intent waits for each run id. An intent
        // without an id cannot be matched to a later line and waits until the end.
        if (run->interrupted) {
            waiting.push_back({std::move(*run), number, place});
            return;
        }
        give(*run, number, place);
    };
    // `line` carries the unfinished tail of one block into the next: "ab" at the end of a block
    // and "c" before the next line feed are taken as "abc".
    std::string line, block(1 << 16, '\0');
    for (;;) {
        const long long got = file.read(block.data(), block.size());
        // The return skips the unfinished line and the waiting intents: with the rest of the file
        // unread, a waiting run cannot be called interrupted. Runs already handed over are not
        // taken back.
        if (got < 0) {
            err << "extctrl: " << path << " could not be read to its end: " << file.reason()
                << "\n";
            return HistoryRead::Unreadable;
        }
        if (got == 0) break;
        std::string_view rest(block.data(), static_cast<std::size_t>(got));
        // `bytes` gets each block before it is cut up, line feeds included, so that over a whole
        // read it sees the file's exact content.
        if (bytes) bytes(rest);
        for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
            line.append(rest.substr(0, end));
            take(line);
            line.clear();
            rest.remove_prefix(end + 1);
        }
        line.append(rest);
    }
    // A last line without a line feed is taken too; after a file that ends in one, nothing is left
    // here.
    if (!line.empty()) take(line);
    // Only now is it certain that no line of their own follows, so these are handed over as
    // interrupted runs.
    for (const Waiting& w : waiting)
        give(w.run, w.number, w.place);
    if (damagedLines > kNamedDamagedLines)
        err << "extctrl: " << path << ": " << damagedLines - kNamedDamagedLines
            << " more damaged lines skipped\n";
    return result;
}

// The plain form of readHistoryPlaced, for callers that need no places. Its `each` cannot turn a
// run down: the empty string returned for it always accepts.
HistoryRead readHistory(const std::string& path, std::ostream& err,
                        const std::function<void(const HistoryRun&, int)>& each,
                        const std::function<void(int, const std::string&)>& damaged) {
    return readHistoryPlaced(
        path, err,
        [&](const HistoryRun& run, int number, LinePlace) {
            each(run, number);
            return std::string();
        },
        damaged);
}

struct HistoryLines::Parser {
    simdjson::dom::parser parser;
};

HistoryLines::HistoryLines(const std::string& path)
    : file_(RegularFile::open(path, RegularFile::Mode::Read)), parser_(std::make_unique<Parser>()) {
}

// Defaulted here, where Parser is a complete type, because destroying the owned parser needs its
// definition.
HistoryLines::~HistoryLines() = default;

// Reads one run again from a place that readHistoryPlaced gave for the same file. A block is kept
// between calls, so places asked for in rising order mostly need no new read. The result is
// nullopt when the file cannot be read there, ends before the line does, or holds no run at that
// place.
std::optional<HistoryRun> HistoryLines::runAt(LinePlace place) {
    constexpr std::size_t kBlock = 1 << 18;
    const long long end = place.offset + static_cast<long long>(place.length);
    // The whole line must lie in the block held. With bytes 0 to 262143 in memory, a line at
    // 262100 of length 100 ends at 262200, so a new block is read from 262100 on.
    if (place.offset < blockStart_ ||
        end > blockStart_ + static_cast<long long>(block_.size())) {
        // A block from the line's start, and at least the whole line.
        block_.resize(std::max(kBlock, place.length));
        blockStart_ = place.offset;
        std::size_t have = 0;
        if (!file_.seekTo(place.offset)) return std::nullopt;
        // A read may return fewer bytes than asked for, so it is repeated until the block is full
        // or the file ends.
        while (have < block_.size()) {
            const long long got = file_.read(block_.data() + have, block_.size() - have);
            if (got < 0) return std::nullopt;
            if (got == 0) break;
            have += static_cast<std::size_t>(got);
        }
        // Cut to what was really read, since the test above takes the block's size as the extent
        // of valid bytes; near the file's end that is less than kBlock.
        block_.resize(have);
        if (have < place.length) return std::nullopt;
    }
    line_.assign(block_, static_cast<std::size_t>(place.offset - blockStart_), place.length);
    std::string why;
    // Offset 0 marks the first line, the only one that may carry a byte-order mark. A blank line
    // comes back empty, does not parse and gives nullopt.
    return parseLine(parser_->parser, std::string(cleanLine(line_, place.offset == 0)), why);
}

// Quotes a text only when it holds a comma, a quote or a line break, or has a space at either end
// that a reader might trim. Quotes inside are doubled: a"b becomes "a""b". An empty text stays
// empty, without quotes.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos && text.find(' ') != 0 &&
        (text.empty() || text.back() != ' ')) {
        return text;
    }
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The apostrophe depends on the first character alone, so =A1 becomes '=A1 and a text such as -5
// gets one too. A leading tab gets both treatments and becomes '\x09.
std::string spreadsheetText(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 1);
    // A spreadsheet runs a cell that starts like a formula: it is shown as
    // text instead.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        out += '\'';
    static const char* const kHex = "0123456789ABCDEF";
    for (const char c : text) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would pass the test
        // for control characters below; as unsigned values they are 0x80 or more and are kept.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            // The high four bits give the first digit and the low four the second: 0x1B is written
            // as \x1B.
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// A text in neither form gives nullopt and not 0, because 0 is itself a valid time, the start of
// 1970 in UTC.
std::optional<std::int64_t> historyTime(const std::string& text) {
    if (auto seconds = utcSeconds(text)) return seconds;
    // Anything else Qt reads as an ISO 8601 time (a local time without a zone).
    const QDateTime time = QDateTime::fromString(QString::fromStdString(text), Qt::ISODate);
    if (time.isValid()) return time.toSecsSinceEpoch();
    return std::nullopt;
}

} // namespace caltrim::extctrl
