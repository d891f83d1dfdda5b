// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/transcript.h"

#include <utility>

#include "system/system_text.h"
#include "system/text_encoding.h"

namespace caltrim {

// Builds each event as one JSON object and appends it to the transcript as a line. An event method
// starts a JsonLine with the event's name, chains its fields onto it and passes it to write, the
// one place that puts bytes into the file. The body stays open until str() adds the closing brace:
// exit(3) gives {"event":"exit","code":3}. Transcript owns its FILE handle alone, and a null
// handle turns writing off, so callers need not check enabled() first.
JsonLine::JsonLine(std::string_view event) : body_("{\"event\":" + jsonString(event)) {}

JsonLine& JsonLine::text(std::string_view key, std::string_view windows1252) {
    // Converts first, so that the body holds UTF-8 throughout. Text that is UTF-8 already must go
    // to utf8() instead: an é, bytes C3 A9, would come out here as two characters.
    return utf8(key, utf8FromWindows1252(windows1252));
}

JsonLine& JsonLine::utf8(std::string_view key, std::string_view value) {
    // The leading comma is right even for the first added field, because the constructor has
    // already put event in the body. Keys are not checked for repeats.
    body_ += "," + jsonString(key) + ":" + jsonString(value);
    return *this;
}

JsonLine& JsonLine::number(std::string_view key, long long value) {
    body_ += "," + jsonString(key) + ":" + std::to_string(value);
    return *this;
}

const char* boxIconName(BoxIcon icon) {
    switch (icon) {
    case BoxIcon::None:
        return "none";
    case BoxIcon::Information:
        return "information";
    case BoxIcon::Exclamation:
        return "exclamation";
    case BoxIcon::Question:
        return "question";
    case BoxIcon::Critical:
        return "critical";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "none";
}

const char* boxButtonsName(BoxButtons buttons) {
    switch (buttons) {
    case BoxButtons::OK:
        return "OK";
    case BoxButtons::YesNo:
        return "YesNo";
    case BoxButtons::RetryCancel:
        return "RetryCancel";
    }
    return "OK";
}

const char* boxAnswerName(BoxAnswer answer) {
    switch (answer) {
    case BoxAnswer::OK:
        return "OK";
    case BoxAnswer::Yes:
        return "Yes";
    case BoxAnswer::No:
        return "No";
    case BoxAnswer::Retry:
        return "Retry";
    case BoxAnswer::Cancel:
        return "Cancel";
    }
    return "OK";
}

Transcript::Transcript(const std::string& path) {
    if (path.empty()) return;
    // Append mode keeps the lines of earlier runs, and binary mode keeps the line end a single LF
    // on Windows too.
    file_ = openCFile(path, "ab");
    if (file_ == nullptr) std::fprintf(stderr, "transcript: cannot open %s\n", path.c_str());
}

Transcript::Transcript(Transcript&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}

Transcript& Transcript::operator=(Transcript&& other) noexcept {
    // Without this test a self-move would close the file and then keep the dangling handle.
    if (this != &other) {
        if (file_ != nullptr) std::fclose(file_);
        file_ = std::exchange(other.file_, nullptr);
    }
    return *this;
}

Transcript::~Transcript() {
    if (file_ != nullptr) std::fclose(file_);
}

void Transcript::write(const JsonLine& line) {
    if (file_ == nullptr) return;
    const std::string text = line.str() + "\n";
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
}

void Transcript::caption(std::string_view window, std::string_view text) {
    write(JsonLine("caption").text("window", window).text("text", text));
}

void Transcript::status(std::string_view text) {
    write(JsonLine("status").text("text", text));
}

void Transcript::text(std::string_view window, std::string_view control, std::string_view text) {
    write(JsonLine("text").text("window", window).text("control", control).text("text", text));
}

void Transcript::show(std::string_view window) {
    write(JsonLine("show").text("window", window));
}

void Transcript::hide(std::string_view window) {
    write(JsonLine("hide").text("window", window));
}

void Transcript::box(std::string_view title, std::string_view text, BoxIcon icon,
                     BoxButtons buttons, BoxAnswer answer) {
    // The names from the three helpers are plain ASCII, the same in both encodings, so they skip
    // the conversion.
    write(JsonLine("box")
              .text("title", title)
              .text("text", text)
              .utf8("icon", boxIconName(icon))
              .utf8("buttons", boxButtonsName(buttons))
              .utf8("answer", boxAnswerName(answer)));
}

void Transcript::beep() {
    write(JsonLine("beep"));
}

void Transcript::refused(std::string_view command, std::string_view shownReply,
                         std::string_view why) {
    write(JsonLine("refused").text("command", command).text("reply", shownReply).text("why", why));
}

void Transcript::cursor(std::string_view window, bool wait) {
    write(JsonLine("cursor").text("window", window).utf8("shape", wait ? "wait" : "default"));
}

void Transcript::operatorLine(std::string_view utf8Line) {
    write(JsonLine("operator").utf8("line", utf8Line));
}

void Transcript::stuck(std::string_view utf8WaitingFor) {
    write(JsonLine("stuck").utf8("waiting_for", utf8WaitingFor));
}

void Transcript::exit(int code) {
    write(JsonLine("exit").number("code", code));
}

} // namespace caltrim
