// SPDX-License-Identifier: GPL-3.0-or-later
// What an operator-entry program needs of its window beyond MainWindow: the
// labels it sets (UnitLab, MainDescLab, CalDescLab, ...), the entry box
// IPText, the OK and Cancel buttons, and waiting while the operator works in
// the window. The platform layer implements it on real widgets (the same
// object is the program's MainWindow); tests use a scripted double. All texts
// are single-byte (Windows-1252) as the programs hold them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace caltrim {

struct EntryHandlers {
    // OKBut clicked; also Enter pressed anywhere in a window with key preview.
    std::function<void()> ok;
    // CanBut clicked.
    std::function<void()> cancel;
};

class EntryWindow {
public:
    virtual ~EntryWindow() = default;

    // Sets the caption of the label named `control`; false when the window has
    // no such label.
    virtual bool setLabelText(std::string_view control, const std::string& text) = 0;
    virtual std::string labelText(std::string_view control) const = 0;

    // The text of IPText as the program sets it (false when the window has no
    // entry box) and as it stands now (after the operator's typing).
    virtual bool setEntryText(const std::string& text) = 0;
    virtual std::string entryText() const = 0;

    virtual void setHandlers(EntryHandlers handlers) = 0;

    // Shows the window (centred) when it is not shown yet and lets the
    // operator work in it; the handlers run meanwhile and may end the
    // program. Returns when the window has been closed by other means (its
    // close box).
    virtual void waitForOperator() = 0;
};

class MainWindow;
class Operator;

// Cancel's question: true when the operator answers Yes.
bool confirmAbortValue(Operator& op);

// Lets the operator work in `form` with `handlers` (which normally end the
// program); a window closed by its close box ends the program with nothing
// written, as the host left it.
[[noreturn]] void serveEntryWindow(EntryWindow& form, MainWindow& window, EntryHandlers handlers);

} // namespace caltrim
