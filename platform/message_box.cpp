// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>
#include <cstdio>
#include <utility>

#include "platform/qt_text.h"
#include "system/text_encoding.h"

namespace caltrim {
namespace {

// Shows the program's message boxes and handles its beeps and wait cursor, writing each to the
// session's transcript. A box is answered by a person or by the next script line, which clicks the
// real button, so both ways end in the same reading of the answer. When nobody can answer, the run
// is ended before a box is made. One table pairs answers with the toolkit's buttons and is read in
// both directions.
QMessageBox::Icon qtIcon(BoxIcon icon) {
    switch (icon) {
    case BoxIcon::None:
        return QMessageBox::NoIcon;
    case BoxIcon::Information:
        return QMessageBox::Information;
    case BoxIcon::Exclamation:
        return QMessageBox::Warning;
    case BoxIcon::Question:
        return QMessageBox::Question;
    case BoxIcon::Critical:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons qtButtons(BoxButtons buttons) {
    switch (buttons) {
    case BoxButtons::OK:
        return QMessageBox::Ok;
    case BoxButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case BoxButtons::RetryCancel:
        return QMessageBox::Retry | QMessageBox::Cancel;
    }
    // Reached just for a value outside the enumeration; leaving out a default case lets the
    // compiler point to an enumerator added later.
    return QMessageBox::Ok;
}

// Each answer and the toolkit's button for it.
constexpr std::pair<BoxAnswer, QMessageBox::StandardButton> kButtons[] = {
    {BoxAnswer::OK, QMessageBox::Ok},
    {BoxAnswer::Yes, QMessageBox::Yes},
    {BoxAnswer::No, QMessageBox::No},
    {BoxAnswer::Retry, QMessageBox::Retry},
    {BoxAnswer::Cancel, QMessageBox::Cancel}};

// The result need not be a button of the box at hand; the caller finds that out when the box
// returns none for it.
QMessageBox::StandardButton qtButton(BoxAnswer answer) {
    for (const auto& [a, button] : kButtons)
        if (a == answer) return button;
    return QMessageBox::Ok;
}

// The answer of a closed box; a box closed without a button (Escape, close
// box) counts as its cancelling button, as the toolkit picks it.
BoxAnswer answerOf(const QMessageBox& box, BoxButtons buttons) {
    // With no button clicked this is NoButton, which the table does not hold, so the switch below
    // decides: No for Yes/No, Cancel for Retry/Cancel.
    const QMessageBox::StandardButton clicked = box.standardButton(box.clickedButton());
    for (const auto& [answer, button] : kButtons)
        if (button == clicked) return answer;
    switch (buttons) {
    case BoxButtons::OK:
        return BoxAnswer::OK;
    case BoxButtons::YesNo:
        return BoxAnswer::No;
    case BoxButtons::RetryCancel:
        return BoxAnswer::Cancel;
    }
    return BoxAnswer::OK;
}

// Has the same form as a window's wait description: a Yes/No box titled Trim gives message box
// "Trim" [Yes/No].
std::string boxDescription(const std::string& title, BoxButtons buttons) {
    const char* names = buttons == BoxButtons::YesNo         ? "Yes/No"
                        : buttons == BoxButtons::RetryCancel ? "Retry/Cancel"
                                                             : "OK";
    return "message box \"" + utf8FromWindows1252(title) + "\" [" + names + "]";
}

} // namespace

void endUnanswered(Session& session, std::string_view waitingFor, std::string_view shown) {
    const std::string program = QCoreApplication::applicationName().toStdString();
    // Copied because a string_view need not end in a null character, which the %s below requires.
    const std::string waiting(waitingFor);
    std::fprintf(stderr,
                 "%s: nobody can answer offscreen without CALTRIM_OPERATOR, ending with exit "
                 "code %d at %s: %s\n",
                 program.c_str(), kUnansweredExitCode, waiting.c_str(),
                 jsonString(utf8FromWindows1252(shown)).c_str());
    session.unanswered(waitingFor);
}

BoxAnswer showMessageBox(Session& session, QWidget* parent, const std::string& text,
                         const std::string& title, BoxIcon icon, BoxButtons buttons) {
    if (session.unanswerable()) endUnanswered(session, boxDescription(title, buttons), text);
    // A hidden window is not used as parent; the box then stands on its own as a top-level window.
    QMessageBox box(qtIcon(icon), qtText(title), displayText(text), qtButtons(buttons),
                    parent != nullptr && parent->isVisible() ? parent : nullptr);
    // Without this the toolkit guesses the format, and a text that looks like markup would be
    // drawn as such.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    if (session.scripted()) {
        // Shown without exec, which would wait for a person; the events processed next let the box
        // be drawn before the script line is taken.
        box.show();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const std::string waitingFor = boxDescription(title, buttons);
        const ScriptLine line = session.take(waitingFor);
        // Stays null for a line that is no answer and for an answer whose button this box lacks,
        // such as Retry in a Yes/No box. The click below relies on misfit not returning in that
        // case.
        QAbstractButton* button =
            line.action == ScriptAction::Answer ? box.button(qtButton(line.answer)) : nullptr;
        if (button == nullptr) session.misfit(line, waitingFor);
        button->click();
        box.hide();
    } else {
        box.exec();
    }
    const BoxAnswer answer = answerOf(box, buttons);
    session.transcript().box(title, text, icon, buttons, answer);
    // The history gets the title alone; text and answer are in the transcript.
    session.history().addBox(title);
    return answer;
}

void soundBeep(Session& session) {
    QApplication::beep();
    session.transcript().beep();
}

// Calls are not counted: one call with false ends the wait cursor however often it was set.
void showWaitCursor(Session& session, QWidget& window, std::string_view windowName, bool wait) {
    if (wait) {
        window.setCursor(Qt::WaitCursor);
    } else {
        window.unsetCursor();
    }
    session.transcript().cursor(windowName, wait);
}

} // namespace caltrim
