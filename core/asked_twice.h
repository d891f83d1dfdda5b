// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a value from a query the programs ask twice in a row ("T", "X",
// "%", "Y"): only the later reply is used, and the earlier one, when it was
// read whole, must read the same. A calibrator answers the same query the same
// way twice; a later reply that reads otherwise may hold the late start of an
// earlier reply in front of its own ("8" + "8.10 ..." reads 88.1), which no
// check of the reply alone can see. A later reply that came after silence
// (CalibratorLink::lastReplyAfterSilence) may hold such a start while the
// earlier reply is unreadable: it is used only when an earlier reply that came
// at once confirms it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/refused_reply.h"
#include "core/reply_shape.h"

namespace caltrim {

class CalibratorLink;

// One reply to a query, whether the link read it whole in one exchange (not
// CalibratorLink::lastReplyJoined), and whether it came at once: at the first
// attempt of an exchange that followed a reply (not
// CalibratorLink::lastReplyAfterSilence).
struct AskedReply {
    std::string reply;
    bool whole = false;
    bool atOnce = false;
};

// Sends `query` with exchangeCommand; serial errors pass to the caller.
AskedReply ask(CalibratorLink& link, const std::string& query);

// What `read(reply, end)` takes from `used` when `used` was read whole,
// `read` gives a value, `earlier`, if read whole and readable, gives the same,
// and `used` came at once or `earlier` came at once and gives the same.
// Otherwise none, with the reason in `why`: kDisagreesWithFirst when the two
// read otherwise, kUnconfirmedAfterSilence when nothing confirms a reply that
// came after silence, else refusalReason with `fields`.
template <typename Read>
auto readAskedTwice(const CalibratorLink& link, const AskedReply& earlier, const AskedReply& used,
                    Read&& read, std::string_view fields, std::string& why)
    -> decltype(read(std::string_view(), ReplyEnd::Terminator)) {
    const ReplyEnd end = replyEndOf(link);
    const auto got = read(used.reply, end);
    decltype(read(std::string_view(), end)) before;
    if (earlier.whole) before = read(earlier.reply, end);
    const bool disagrees = got && before && *before != *got;
    const bool confirmed = got && before && !disagrees && earlier.atOnce;
    if (got && used.whole && !disagrees && (used.atOnce || confirmed)) return got;
    if (disagrees)
        why = kDisagreesWithFirst;
    else if (got && used.whole)
        why = kUnconfirmedAfterSilence;
    else
        why = refusalReason(used.reply, !used.whole, end, fields);
    return std::nullopt;
}

} // namespace caltrim
