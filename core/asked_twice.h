// Reading a value from a query the programs ask twice in a row ("T", "X",
// "%", "Y"): only the later reply is used, and the earlier one, when it was
// read whole, must read the same. A calibrator answers the same query the same
// way twice; a later reply that reads otherwise may hold the late start of an
// earlier reply in front of its own ("8" + "8.10 ..." reads 88.1), which no
// check of the reply alone can see.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/refused_reply.h"
#include "core/reply_shape.h"

namespace caltrim {

class CalibratorLink;

// One reply to a query and whether the link read it whole in one exchange
// (not CalibratorLink::lastReplyJoined).
struct AskedReply {
    std::string reply;
    bool whole = false;
};

// Sends `query` with exchangeCommand; serial errors pass to the caller.
AskedReply ask(CalibratorLink& link, const std::string& query);

// What `read(reply, end)` takes from `used` when `used` was read whole and
// `read` gives a value, and `earlier`, if read whole and readable, gives the
// same. Otherwise none, with the reason in `why`: kDisagreesWithFirst when the
// two read otherwise, else refusalReason with `fields`.
template <typename Read>
auto readAskedTwice(const CalibratorLink& link, const AskedReply& earlier, const AskedReply& used,
                    Read&& read, std::string_view fields, std::string& why)
    -> decltype(read(std::string_view(), ReplyEnd::Terminator)) {
    const ReplyEnd end = replyEndOf(link);
    const auto got = read(used.reply, end);
    decltype(read(std::string_view(), end)) before;
    if (earlier.whole) before = read(earlier.reply, end);
    const bool disagrees = got && before && *before != *got;
    if (got && used.whole && !disagrees) return got;
    why = disagrees ? std::string(kDisagreesWithFirst)
                    : refusalReason(used.reply, !used.whole, end, fields);
    return std::nullopt;
}

} // namespace caltrim
