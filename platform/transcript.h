// SPDX-License-Identifier: GPL-3.0-or-later
// The transcript: one JSON object per line (UTF-8), appended to a file in the
// order things happen, so a script can see everything the program showed.
// Plain C++, no toolkit.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "core/ui.h"
#include "system/text_encoding.h"

namespace caltrim {

// One transcript line, built field by field in the order the fields are added.
class JsonLine {
public:
    explicit JsonLine(std::string_view event);
    // A program text (Windows-1252).
    JsonLine& text(std::string_view key, std::string_view windows1252);
    // A text that is UTF-8 already (script lines, descriptions).
    JsonLine& utf8(std::string_view key, std::string_view utf8);
    JsonLine& number(std::string_view key, long long value);
    // The finished object, without a line end.
    std::string str() const { return body_ + "}"; }

private:
    std::string body_;
};

const char* boxIconName(BoxIcon icon);
const char* boxButtonsName(BoxButtons buttons);
const char* boxAnswerName(BoxAnswer answer);

// Appends lines to the file it was opened on; each line reaches the file
// before write() returns, since the process may end at once afterwards. A
// transcript opened on no file (or one that cannot be opened) writes nothing.
class Transcript {
public:
    Transcript() = default;
    explicit Transcript(const std::string& path);
    Transcript(Transcript&& other) noexcept;
    Transcript& operator=(Transcript&& other) noexcept;
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;
    ~Transcript();

    bool enabled() const { return file_ != nullptr; }
    void write(const JsonLine& line);

    // The events. Window and control names and all texts are program texts
    // (Windows-1252); script lines and waits are UTF-8.
    void caption(std::string_view window, std::string_view text);
    void status(std::string_view text);
    void text(std::string_view window, std::string_view control, std::string_view text);
    void show(std::string_view window);
    void hide(std::string_view window);
    void box(std::string_view title, std::string_view text, BoxIcon icon, BoxButtons buttons,
             BoxAnswer answer);
    void beep();
    // A reply no value was read from: its command, the reply escaped (ASCII)
    // and why.
    void refused(std::string_view command, std::string_view shownReply, std::string_view why);
    void cursor(std::string_view window, bool wait);
    void operatorLine(std::string_view utf8Line);
    void stuck(std::string_view utf8WaitingFor);
    void exit(int code);

private:
    std::FILE* file_ = nullptr;
};

} // namespace caltrim
