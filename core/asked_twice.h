// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a value from a query the programs ask more than once in a row ("T",
// "X", "%", "Y"): only the later reply is used, and an earlier one confirms
// or refutes it. A calibrator answers the same query the same way each time.
// - A later reply read whole (CalibratorLink::lastReplyWhole) is used when the
//   earlier reply, complete and clean, reads the same: a whole reply may hold
//   the late start of an earlier reply in front of its own ("8" + "8.10 ..."
//   reads 88.1), or a digit changed on the line, which only the earlier reply
//   shows.
// - A later reply that is not whole (joined from attempts, late characters in
//   place of what was collected, or after an exchange with a cut or silent
//   attempt) is used only when a whole earlier reply confirms it: it ended
//   and its body is the earlier body character for character, or it never
//   ended and is nothing but copies of the earlier body, each with or
//   without CR LF. The earlier reply, whose text is the same, is then read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/refused_reply.h"
#include "core/reply_shape.h"

namespace caltrim {

class CalibratorLink;

// One reply to a query and whether the link read it whole
// (CalibratorLink::lastReplyWhole).
struct AskedReply {
    std::string reply;
    bool whole = false;
};

// Sends `query` with exchangeCommand; serial errors pass to the caller.
AskedReply ask(CalibratorLink& link, const std::string& query);

// Whether `used`, not read whole, is confirmed by `earlier` (see above).
bool confirmsJoined(const AskedReply& earlier, const AskedReply& used, ReplyEnd end);

// The reply to read a value from, of `used` and `earlier` (the reply before
// it to the same query): `used` when it was read whole, `earlier` when it
// confirms a `used` that was not. `check` is the whole earlier reply that the
// value read must agree with (none when there is none to compare, or the
// value comes from it).
struct ConfirmedReply {
    std::string reply;
    std::optional<std::string> check;
};

// The reply to read, or none with the reason in `why` (kUnconfirmedJoined,
// kNoEarlierToCheck, or the reply's end or a byte as refusalReason gives it, or
// `fields`).
std::optional<ConfirmedReply> confirmedReply(const CalibratorLink& link, const AskedReply& earlier,
                                             const AskedReply& used, std::string_view fields,
                                             std::string& why);

// What `read(reply, end)` takes from the confirmed reply of `earlier` and
// `used`, when it gives a value and the check gives the same.
// Otherwise none, with the reason in `why`: kDisagreesWithFirst when the two
// read otherwise, else as confirmedReply, else `fields`.
template <typename Read>
auto readAskedTwice(const CalibratorLink& link, const AskedReply& earlier, const AskedReply& used,
                    Read&& read, std::string_view fields, std::string& why)
    -> decltype(read(std::string_view(), ReplyEnd::Terminator)) {
    const ReplyEnd end = replyEndOf(link);
    const auto confirmed = confirmedReply(link, earlier, used, fields, why);
    if (!confirmed) return std::nullopt;
    // A view into the confirmed reply must outlive this call: read the
    // caller's own text.
    const std::string& text = used.whole ? used.reply : earlier.reply;
    const auto got = read(text, end);
    if (!got) {
        why = refusalReason(text, false, end, fields);
        return std::nullopt;
    }
    if (confirmed->check) {
        const auto before = read(*confirmed->check, end);
        if (!before || *before != *got) {
            why = kDisagreesWithFirst;
            return std::nullopt;
        }
    }
    return got;
}

} // namespace caltrim
