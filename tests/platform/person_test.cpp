// SPDX-License-Identifier: GPL-3.0-or-later
// The roads a person at the screen takes, with no script: real clicks, key
// presses and close requests delivered in the event loop the program waits in
// (a box's own modal loop, the entry window's wait).
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/entry_window.h"
#include "platform/main_form.h"
#include "platform/message_box.h"

#include "test_session.h"
#include "tests/unit/fake_window.h"

namespace caltrim {
namespace {

// One thing the person does, once its window is there to take it.
struct Step {
    std::function<QWidget*()> target; // null while the window is not up yet
    std::function<void(QWidget&)> act;
};

// Does the steps one after another from the running event loop. The next step
// is queued before a step acts, so it is taken inside a box that the step
// opens as well as after it. When the person gets no further, a watchdog
// rejects every box and hides every window: a road that does not end fails
// the test instead of hanging it.
class Person {
public:
    explicit Person(std::vector<Step> steps) : steps_(std::move(steps)) {
        watchdog_.setSingleShot(true);
        QObject::connect(&watchdog_, &QTimer::timeout, &context_, [this] { giveUp(); });
    }

    // Call just before the program starts waiting.
    void start() {
        watchdog_.start(30000);
        post(0, 0);
    }
    bool gaveUp() const { return gaveUp_; }
    std::size_t stepsTaken() const { return taken_; }

private:
    void post(std::size_t index, int delayMs) {
        if (index >= steps_.size()) return;
        QTimer::singleShot(delayMs, &context_, [this, index] {
            QWidget* target = steps_[index].target();
            if (target == nullptr) return post(index, 10);
            taken_ = index + 1;
            post(index + 1, 0);
            steps_[index].act(*target);
        });
    }

    void giveUp() {
        gaveUp_ = true;
        // A wait that closing every window did not end: leave every event
        // loop (the tests after this one may then fail too).
        QTimer::singleShot(2000, &context_, [] { QCoreApplication::exit(1); });
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible()) continue;
            if (auto* dialog = qobject_cast<QDialog*>(window)) {
                dialog->reject();
            } else {
                window->hide();
            }
        }
    }

    std::vector<Step> steps_;
    QObject context_;
    QTimer watchdog_;
    std::size_t taken_ = 0;
    bool gaveUp_ = false;
};

QMessageBox* boxShown() {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

// Where the person's keys go: the control that has the focus in `window`.
QWidget* keyTarget(QWidget& window) {
    return window.focusWidget() != nullptr ? window.focusWidget() : &window;
}

void pressKey(QWidget& window, Qt::Key key) {
    QTest::keyClick(keyTarget(window), key);
}

// Closes `window` through its close box, as the window system delivers it.
void closeBox(QWidget& window) {
    ASSERT_NE(window.windowHandle(), nullptr);
    window.windowHandle()->close();
}

Step onBox(std::function<void(QMessageBox&)> act) {
    return {[] { return static_cast<QWidget*>(boxShown()); },
            [act](QWidget& box) { act(static_cast<QMessageBox&>(box)); }};
}

// A step in the window itself, once no box is up over it.
Step onWindow(MainForm& form, std::function<void(MainForm&)> act) {
    return {[&form]() -> QWidget* {
                const QWidget* modal = QApplication::activeModalWidget();
                return form.isVisible() && (modal == nullptr || modal == &form) ? &form : nullptr;
            },
            [act](QWidget& window) { act(static_cast<MainForm&>(window)); }};
}

TEST(PersonAtTheScreen, AnswersEachBoxByClickEnterEscapeOrClosingIt) {
    enum class Input { Click, Enter, Escape, Close, CloseBox };
    struct Case {
        BoxButtons buttons;
        Input input;
        QMessageBox::StandardButton clicked; // for Click
        BoxAnswer answer;
        std::string transcribed;
    };
    // Enter takes the first button; a box left by Escape or closed counts as
    // its cancelling button, which for Yes/No is No: nothing is sent or
    // written on that answer.
    const std::vector<Case> cases = {
        {BoxButtons::OK, Input::Click, QMessageBox::Ok, BoxAnswer::OK, "OK"},
        {BoxButtons::OK, Input::Enter, {}, BoxAnswer::OK, "OK"},
        {BoxButtons::OK, Input::Escape, {}, BoxAnswer::OK, "OK"},
        {BoxButtons::OK, Input::Close, {}, BoxAnswer::OK, "OK"},
        {BoxButtons::OK, Input::CloseBox, {}, BoxAnswer::OK, "OK"},
        {BoxButtons::YesNo, Input::Click, QMessageBox::Yes, BoxAnswer::Yes, "Yes"},
        {BoxButtons::YesNo, Input::Click, QMessageBox::No, BoxAnswer::No, "No"},
        {BoxButtons::YesNo, Input::Enter, {}, BoxAnswer::Yes, "Yes"},
        {BoxButtons::YesNo, Input::Escape, {}, BoxAnswer::No, "No"},
        {BoxButtons::YesNo, Input::Close, {}, BoxAnswer::No, "No"},
        {BoxButtons::YesNo, Input::CloseBox, {}, BoxAnswer::No, "No"},
        {BoxButtons::RetryCancel, Input::Click, QMessageBox::Retry, BoxAnswer::Retry, "Retry"},
        {BoxButtons::RetryCancel, Input::Click, QMessageBox::Cancel, BoxAnswer::Cancel, "Cancel"},
        {BoxButtons::RetryCancel, Input::Enter, {}, BoxAnswer::Retry, "Retry"},
        {BoxButtons::RetryCancel, Input::Escape, {}, BoxAnswer::Cancel, "Cancel"},
        {BoxButtons::RetryCancel, Input::Close, {}, BoxAnswer::Cancel, "Cancel"},
        {BoxButtons::RetryCancel, Input::CloseBox, {}, BoxAnswer::Cancel, "Cancel"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + ": " + c.transcribed);
        TestSession run({}, /*person=*/true);
        Person person({onBox([&c](QMessageBox& box) {
            switch (c.input) {
            case Input::Click:
                ASSERT_NE(box.button(c.clicked), nullptr);
                QTest::mouseClick(box.button(c.clicked), Qt::LeftButton);
                break;
            case Input::Enter:
                pressKey(box, Qt::Key_Return);
                break;
            case Input::Escape:
                pressKey(box, Qt::Key_Escape);
                break;
            case Input::Close:
                box.close();
                break;
            case Input::CloseBox:
                closeBox(box);
                break;
            }
        })});
        person.start();
        EXPECT_EQ(showMessageBox(run.session, nullptr, "Do you want to go on?", "Question",
                                 BoxIcon::Question, c.buttons),
                  c.answer);
        EXPECT_FALSE(person.gaveUp());
        const std::vector<std::string> transcript = run.transcript();
        ASSERT_EQ(transcript.size(), 1u);
        EXPECT_TRUE(transcript[0].ends_with(R"("answer":")" + c.transcribed + R"("})"))
            << transcript[0];
    }
}

MainFormConfig entryLayout() {
    MainFormConfig config;
    config.layout.width = 6000;
    config.layout.height = 2500;
    config.layout.storedCaption = "K615/K819 Series Manual Adjust";
    config.labels = {{"UnitLab", {3800, 700, 1000, 500}, "mV"}};
    config.entry = EntryLayout{{2000, 700, 1700, 450}, "", 13.5, true, kLightYellow};
    config.okButton = ButtonLayout{{4500, 1800, 1200, 450}, "&OK"};
    config.cancelButton = ButtonLayout{{2000, 1800, 1200, 450}, "&Cancel"};
    config.keyPreview = true;
    config.modal = true;
    return config;
}

// The entry window as the operator-entry programs serve it: OK takes the
// typed value (the first one is refused in a box, as an out-of-range value
// is), Cancel asks nothing here.
struct EntryRun {
    TestSession run{{}, /*person=*/true};
    MainForm form{run.session, entryLayout()};
    std::vector<std::string> confirmed;
    int cancels = 0;

    EntryHandlers handlers() {
        return {[this] {
                    confirmed.push_back(form.entryText());
                    if (confirmed.size() == 1) {
                        form.messageBox("Value out of range", "Value Out of Range",
                                        BoxIcon::Information);
                    }
                },
                [this] { ++cancels; }};
    }
};

TEST(PersonAtTheScreen, TypesPressesEnterClicksAndClosesTheEntryWindow) {
    EntryRun entry;
    MainForm& form = entry.form;
    form.setHandlers(entry.handlers());
    form.show();
    Person person({
        onWindow(form,
                 [](MainForm& f) {
                     QTest::keyClicks(f.entryBox(), "12.5");
                     pressKey(f, Qt::Key_Return); // key preview: OK
                 }),
        onBox([](QMessageBox& box) { pressKey(box, Qt::Key_Return); }),
        onWindow(form,
                 [](MainForm& f) {
                     QTest::keyClick(f.entryBox(), Qt::Key_Backspace);
                     QTest::keyClicks(f.entryBox(), "3");
                     QTest::mouseClick(f.okButton(), Qt::LeftButton);
                 }),
        onWindow(form, [](MainForm& f) { QTest::mouseClick(f.cancelButton(), Qt::LeftButton); }),
        onWindow(form, [](MainForm& f) { closeBox(f); }),
    });
    person.start();
    form.waitForOperator();

    EXPECT_FALSE(person.gaveUp());
    EXPECT_EQ(person.stepsTaken(), 5u);
    EXPECT_FALSE(form.isVisible());
    // Enter in the box answered the box only; it was not a second OK.
    EXPECT_EQ(entry.confirmed, (std::vector<std::string>{"12.5", "12.3"}));
    EXPECT_EQ(entry.cancels, 1);
    EXPECT_EQ(
        entry.run.transcript(),
        (std::vector<std::string>{
            R"({"event":"show","window":"MainForm"})",
            R"({"event":"caption","window":"MainForm","text":"K615/K819 Series Manual Adjust"})",
            R"({"event":"box","title":"Value Out of Range","text":"Value out of range","icon":"information","buttons":"OK","answer":"OK"})",
            R"({"event":"hide","window":"MainForm"})",
        }));
}

TEST(PersonAtTheScreen, ClosingTheEntryWindowEndsTheProgramWithNothingDone) {
    const std::vector<std::pair<std::string, std::function<void(MainForm&)>>> closings = {
        {"close box", [](MainForm& f) { closeBox(f); }},
        {"close()", [](MainForm& f) { f.close(); }},
    };
    for (const auto& [name, closeWindow] : closings) {
        SCOPED_TRACE(name);
        EntryRun entry;
        FakeWindow program;
        entry.form.show();
        Person person(
            {onWindow(entry.form, [](MainForm& f) { QTest::keyClicks(f.entryBox(), "7"); }),
             onWindow(entry.form, closeWindow)});
        person.start();
        int exitCode = -1;
        try {
            serveEntryWindow(entry.form, program, entry.handlers());
        } catch (const ProgramExit& exit) {
            exitCode = exit.code;
        }
        EXPECT_FALSE(person.gaveUp());
        EXPECT_EQ(exitCode, 0);
        EXPECT_TRUE(entry.confirmed.empty());
        EXPECT_EQ(entry.cancels, 0);
        EXPECT_TRUE(program.boxes.empty());
        EXPECT_EQ(entry.run.transcript().back(), R"({"event":"hide","window":"MainForm"})");
    }
}

} // namespace
} // namespace caltrim
