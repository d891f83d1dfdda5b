// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/refused_reply.h"

#include "core/adjust_run.h"
#include "core/reply_shape.h"
#include "core/run_journal.h"
#include "core/ui.h"

namespace caltrim {

std::string refusalReason(std::string_view reply, bool joined, ReplyEnd end,
                          std::string_view fields) {
    if (joined && !reply.empty()) return kUnconfirmedJoined;
    const std::string_view fault = replyBodyFault(reply, end);
    return std::string(fault.empty() ? fields : fault);
}

void noteRefusedReply(RunJournal* journal, Operator& op, std::string_view command,
                      std::string_view reply, std::string_view why) {
    if (reply.empty()) return;
    const std::string shown = shownReply(reply);
    if (journal != nullptr)
        journal->note(kRefusedReplyNote,
                      std::string(command) + " -> \"" + shown + "\": " + std::string(why));
    op.refusedReply(std::string(command), shown, std::string(why));
}

void noteRefusedReply(RunState& run, std::string_view command, std::string_view reply,
                      std::string_view why) {
    noteRefusedReply(run.history, run.window, command, reply, why);
}

} // namespace caltrim
