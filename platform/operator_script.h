// SPDX-License-Identifier: GPL-3.0-or-later
// The scripted operator: the lines of the file that answers for a person at
// the screen. Plain C++, no toolkit.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ui.h"

namespace caltrim {

enum class ScriptAction {
    Answer,      // OK, Yes, No, Retry, Cancel: a button of the box now shown
    Type,        // type <text>: replaces the text of IPText
    ClickOK,     // click OK
    ClickCancel, // click Cancel
    KeyEnter,    // key Enter
    Close,       // close: the window's close box
    Unknown,     // anything else: fits nothing
};

struct ScriptLine {
    ScriptAction action = ScriptAction::Unknown;
    BoxAnswer answer = BoxAnswer::OK; // for Answer
    std::string text;                 // for Type: everything after "type " (UTF-8)
    std::string line;                 // the line as written (UTF-8, no line end)
};

// Reads one line (its line end already removed). Blanks around a line are
// ignored except after "type ", where everything up to the line end counts.
ScriptLine parseScriptLine(std::string_view line);

// True for the lines a script skips: blank, or starting with '#'.
bool isSkippedScriptLine(std::string_view line);

// The lines of a script in order, skipped lines left out; CR LF and LF line
// ends both work.
std::vector<ScriptLine> readOperatorScript(std::istream& in);

class OperatorScript {
public:
    OperatorScript() = default;
    explicit OperatorScript(std::vector<ScriptLine> lines) : lines_(std::move(lines)) {}
    // A file that cannot be read gives a script with no lines.
    static OperatorScript fromFile(const std::string& path);

    // The next line, or nothing when all lines have been taken.
    std::optional<ScriptLine> next();
    std::size_t remaining() const { return lines_.size() - position_; }

private:
    std::vector<ScriptLine> lines_;
    std::size_t position_ = 0;
};

} // namespace caltrim
