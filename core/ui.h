// SPDX-License-Identifier: GPL-3.0-or-later
// What the adjustment code needs of the program's windows and of the operator.
// The platform layer implements it on real widgets; tests use a recording
// double. All texts are single-byte (Windows-1252) as the programs hold them.
#pragma once

#include <string>

namespace caltrim {

enum class BoxIcon { None, Information, Exclamation, Question, Critical };
enum class BoxButtons { OK, YesNo, RetryCancel };
enum class BoxAnswer { OK, Yes, No, Retry, Cancel };

// The running status text of the main window (the caption of ActionLab).
class ActionLog {
public:
    virtual ~ActionLog() = default;
    virtual std::string text() const = 0;
    virtual void replace(const std::string& text) = 0;
    // Redraws the main window at once, so the operator sees the change while
    // the program waits.
    virtual void redraw() = 0;
    void append(const std::string& more) { replace(text() + more); }
};

class Operator {
public:
    virtual ~Operator() = default;
    // Shows a modal box and returns the button the operator pressed.
    virtual BoxAnswer messageBox(const std::string& text, const std::string& title, BoxIcon icon,
                                 BoxButtons buttons = BoxButtons::OK) = 0;
    virtual void beep() = 0;
    // Hourglass pointer on the main window (true) or the default pointer.
    virtual void setWaitCursor(bool wait) = 0;
    // A reply that no value was read from, for whoever watches the run: the
    // command, the reply as shownReply (core/reply_shape.h) gives it, and why.
    virtual void refusedReply(const std::string& command, const std::string& shown,
                              const std::string& why) {
        (void)command;
        (void)shown;
        (void)why;
    }
};

// What a window whose exitProgram cannot end the process (a test double)
// throws instead; a top-level handler lets it pass.
struct ProgramExit {
    int code;
};

// The main window of an adjust program as the run sequence drives it.
class MainWindow : public ActionLog, public Operator {
public:
    virtual void show() = 0;
    virtual std::string caption() const = 0;
    virtual void setCaption(const std::string& caption) = 0;
    // The program's title, used as the title of some boxes.
    virtual std::string programTitle() const = 0;
    // Ends the process at once with `code`: no further events, no output.
    [[noreturn]] virtual void exitProgram(int code) = 0;
};

} // namespace caltrim
