// SPDX-License-Identifier: GPL-3.0-or-later
// Message boxes, the beep and the hourglass pointer, each recorded in the
// transcript; with a script, the box's button is pressed by the script.
#pragma once

#include <string>
#include <string_view>

#include "core/ui.h"
#include "platform/session.h"

class QWidget;

namespace caltrim {

// Shows a modal box over `parent` (none: centred on the screen) and returns the
// button pressed. Scripted: the box is shown, the next script line names the
// button, which is then clicked on the box itself; a line that names no button
// of the box leaves the run stuck. Writes the `box` event once answered.
BoxAnswer showMessageBox(Session& session, QWidget* parent, const std::string& text,
                         const std::string& title, BoxIcon icon, BoxButtons buttons);

// Ends a run at a wait for the operator that nobody can answer
// (Session::unanswerable): one line on standard error naming the program, the
// wait (`waitingFor`, UTF-8) and what it shows (`shown`, a program text), then
// Session::unanswered.
[[noreturn]] void endUnanswered(Session& session, std::string_view waitingFor,
                                std::string_view shown);

// The system beep.
void soundBeep(Session& session);

// Hourglass (wait) or default pointer on `window`.
void showWaitCursor(Session& session, QWidget& window, std::string_view windowName, bool wait);

} // namespace caltrim
