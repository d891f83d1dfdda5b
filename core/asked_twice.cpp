// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/asked_twice.h"

#include "core/calibrator_link.h"

namespace caltrim {

// Sends one query and copies the link's two flags right away, because the next exchangeCommand
// overwrites both of them.
AskedReply ask(CalibratorLink& link, const std::string& query) {
    AskedReply asked;
    asked.reply = link.exchangeCommand(query);
    asked.whole = !link.lastReplyJoined();
    asked.atOnce = !link.lastReplyAfterSilence();
    return asked;
}

} // namespace caltrim
