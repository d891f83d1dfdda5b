// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/asked_twice.h"

#include "core/calibrator_link.h"

namespace caltrim {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// `text` is one or more copies of `body`, each followed or not by CR LF.
bool copiesOf(std::string_view text, std::string_view body) {
    if (body.empty() || text.empty()) return false;
    while (!text.empty()) {
        if (!text.starts_with(body)) return false;
        text.remove_prefix(body.size());
        if (text.starts_with(kCrLf) && !text.starts_with(body)) text.remove_prefix(kCrLf.size());
    }
    return true;
}

} // namespace

AskedReply ask(CalibratorLink& link, const std::string& query) {
    AskedReply asked;
    asked.reply = link.exchangeCommand(query);
    asked.whole = link.lastReplyWhole();
    return asked;
}

bool confirmsJoined(const AskedReply& earlier, const AskedReply& used, ReplyEnd end) {
    if (!earlier.whole) return false;
    const auto before = replyBody(earlier.reply, end);
    if (!before || before->empty()) return false;
    if (const auto body = replyBody(used.reply, end)) return *body == *before;
    // Never ended: nothing but copies of the earlier body.
    return replyBodyFault(used.reply, end) == std::string_view("no reply end") &&
           copiesOf(used.reply, *before);
}

std::optional<ConfirmedReply> confirmedReply(const CalibratorLink& link, const AskedReply& earlier,
                                             const AskedReply& used, std::string_view fields,
                                             std::string& why) {
    const ReplyEnd end = replyEndOf(link);
    if (used.whole) {
        if (!replyBody(used.reply, end)) {
            why = refusalReason(used.reply, false, end, fields);
            return std::nullopt;
        }
        // A digit changed on the line leaves a whole reply whole: only the
        // earlier reply can tell. It need not be whole itself (a stale reply
        // in its place reads otherwise), only complete and clean.
        if (!replyBody(earlier.reply, end)) {
            why = kNoEarlierToCheck;
            return std::nullopt;
        }
        return ConfirmedReply{used.reply, earlier.reply};
    }
    if (!confirmsJoined(earlier, used, end)) {
        why = used.reply.empty() ? refusalReason(used.reply, false, end, fields)
                                 : std::string(kUnconfirmedJoined);
        return std::nullopt;
    }
    return ConfirmedReply{earlier.reply, std::nullopt};
}

} // namespace caltrim
