// SPDX-License-Identifier: GPL-3.0-or-later
// A main window for unit tests: records the status text, boxes, beeps, pointer
// changes and caption; answers boxes from a queue (OK by default); ending the
// program throws ProgramExit so a test can catch the end of a run.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "core/ui.h"

namespace caltrim {

class FakeWindow : public MainWindow {
public:
    struct Box {
        std::string text, title;
        BoxIcon icon;
        BoxButtons buttons;
    };

    std::string log;
    int redraws = 0;
    std::vector<Box> boxes;
    std::deque<BoxAnswer> answers;
    int beeps = 0;
    std::vector<std::string> events; // "cursor wait", "box <title>", "beep", ...
    std::string windowCaption = "K615/K819 AC Adjust";
    std::string title = "trim-test";
    bool shown = false;
    // Refused replies as "<command> <shown reply> (<why>)".
    std::vector<std::string> refused;

    // ActionLog
    std::string text() const override { return log; }
    void replace(const std::string& text) override { log = text; }
    void redraw() override { ++redraws; }

    // Operator
    BoxAnswer messageBox(const std::string& text, const std::string& boxTitle, BoxIcon icon,
                         BoxButtons buttons) override {
        boxes.push_back({text, boxTitle, icon, buttons});
        events.push_back("box " + boxTitle);
        if (answers.empty()) return BoxAnswer::OK;
        const BoxAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void beep() override {
        ++beeps;
        events.push_back("beep");
    }
    void setWaitCursor(bool wait) override {
        events.push_back(wait ? "cursor wait" : "cursor default");
    }
    void refusedReply(const std::string& command, const std::string& reply,
                      const std::string& why) override {
        refused.push_back(command + " " + reply + " (" + why + ")");
    }

    // MainWindow
    void show() override { shown = true; }
    std::string caption() const override { return windowCaption; }
    void setCaption(const std::string& caption) override { windowCaption = caption; }
    std::string programTitle() const override { return title; }
    [[noreturn]] void exitProgram(int code) override { throw ProgramExit{code}; }
};

} // namespace caltrim
