// SPDX-License-Identifier: GPL-3.0-or-later
// An entry window for unit tests: a FakeWindow with labels, the entry box
// IPText and the OK / Cancel handlers. waitForOperator() acts out the lines
// of `script` in the words of the scripted operator:
//
//     FakeEntryWindow window({"UnitLab"});
//     window.script = {"type 10.0234", "key Enter"};
//     window.answers = {BoxAnswer::Yes};   // boxes, as in FakeWindow
//
// "type <text>" replaces the entry text, "click OK" and "key Enter" run the
// OK handler (key preview), "click Cancel" the Cancel handler, "close" closes
// the window and returns. A wait with no line left throws OperatorStuck, so a
// test sees a run that would have waited for ever.
#pragma once

#include <deque>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "core/entry_window.h"
#include "tests/unit/fake_window.h"

namespace caltrim {

struct OperatorStuck {};

class FakeEntryWindow : public FakeWindow, public EntryWindow {
public:
    explicit FakeEntryWindow(std::initializer_list<std::string> labelNames = {"UnitLab"}) {
        for (const std::string& name : labelNames)
            labels[name] = "";
    }

    std::map<std::string, std::string, std::less<>> labels; // control -> caption
    std::string entry;                                      // IPText
    EntryHandlers handlers;
    std::deque<std::string> script;
    bool closed = false;

    bool setLabelText(std::string_view control, const std::string& text) override {
        const auto found = labels.find(control);
        if (found == labels.end()) return false;
        found->second = text;
        events.push_back("text " + std::string(control) + " " + text);
        return true;
    }
    std::string labelText(std::string_view control) const override {
        const auto found = labels.find(control);
        return found == labels.end() ? std::string() : found->second;
    }
    bool setEntryText(const std::string& text) override {
        entry = text;
        events.push_back("text IPText " + text);
        return true;
    }
    std::string entryText() const override { return entry; }
    void setHandlers(EntryHandlers h) override { handlers = std::move(h); }

    void waitForOperator() override {
        show();
        events.push_back("wait");
        for (;;) {
            if (script.empty()) throw OperatorStuck{};
            const std::string line = script.front();
            script.pop_front();
            events.push_back("operator " + line);
            if (line.starts_with("type ")) {
                entry = line.substr(5);
            } else if (line == "click OK" || line == "key Enter") {
                if (handlers.ok) handlers.ok();
            } else if (line == "click Cancel") {
                if (handlers.cancel) handlers.cancel();
            } else if (line == "close") {
                closed = true;
                shown = false;
                return;
            } else {
                throw OperatorStuck{};
            }
        }
    }
};

} // namespace caltrim
