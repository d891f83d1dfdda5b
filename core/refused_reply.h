// SPDX-License-Identifier: GPL-3.0-or-later
// A reply that a program would not read a value from, kept where a lab can
// see exactly what its calibrator sent: a note in the run's history and an
// event in the transcript, the reply escaped and cut to a sensible length.
#pragma once

#include <string>
#include <string_view>

#include "core/reply_shape.h"

namespace caltrim {

class Operator;
class RunJournal;
struct RunState;

// A query sent twice in a row is answered the same both times: a second
// reply whose values differ from those of a whole first one may hold the
// late start of an earlier reply in front of its own, and is refused.
inline constexpr const char* kDisagreesWithFirst =
    "what is read of it differs from the first reply to the same query";

// A reply not read whole (CalibratorLink::lastReplyWhole) may hold the rest
// or the late start of another reply; it is used only when a whole earlier
// reply to the same query confirms it (core/asked_twice.h).
inline constexpr const char* kUnconfirmedJoined =
    "not read whole in one attempt, and no whole earlier reply to the same query confirms it";

// A whole reply is used only when the earlier reply to the same query, complete
// and clean, reads the same: a digit changed on the line leaves no other
// trace.
inline constexpr const char* kNoEarlierToCheck =
    "no complete earlier reply to the same query to check it by";

// The history note's key.
inline constexpr const char* kRefusedReplyNote = "refusedReply";

// Why a reply whose value could not be read was refused: not read whole
// (`joined`, for a reply nothing could confirm), its end or a byte
// (replyBodyFault), or else `fields`, what the program reads of it.
std::string refusalReason(std::string_view reply, bool joined, ReplyEnd end,
                          std::string_view fields);

// Keeps the refusal of `reply` to `command`; an empty reply is no reply and
// is not kept (the exchange's outcome already tells). `journal` may be null.
void noteRefusedReply(RunJournal* journal, Operator& op, std::string_view command,
                      std::string_view reply, std::string_view why);
void noteRefusedReply(RunState& run, std::string_view command, std::string_view reply,
                      std::string_view why);

} // namespace caltrim
