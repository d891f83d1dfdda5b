// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/operator_script.h"

#include "system/system_text.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <utility>

namespace caltrim {
namespace {

// The result is a view into the caller's characters, so it must not outlive them. Text made only
// of blanks gives an empty view.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

} // namespace

bool isSkippedScriptLine(std::string_view line) {
    // Trimming first means an indented '#' also marks a skipped line, while "type #5" is kept.
    const std::string_view t = trimmed(line);
    return t.empty() || t.front() == '#';
}

ScriptLine parseScriptLine(std::string_view line) {
    ScriptLine result;
    // Must come before the type branch, which keeps trailing characters and would otherwise take
    // the CR of a CR LF file into the text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    result.line = std::string(line);

    constexpr std::string_view kType = "type";
    // On an all-blank line the search gives npos, so `lead` takes the whole line and `rest` is
    // empty.
    const std::string_view lead = line.substr(0, line.find_first_not_of(" \t"));
    const std::string_view rest = line.substr(lead.size());
    // The word must end here: "typed 5" falls through and stays Unknown. Only one blank is dropped
    // after it, so "type  10 " gives " 10 " and a bare "type" gives empty text.
    if (rest.starts_with(kType) && (rest.size() == kType.size() || rest[kType.size()] == ' ')) {
        result.action = ScriptAction::Type;
        result.text = rest.size() > kType.size() ? std::string(rest.substr(kType.size() + 1)) : "";
        return result;
    }

    static constexpr std::array<std::pair<std::string_view, BoxAnswer>, 5> kAnswers = {{
        {"OK", BoxAnswer::OK},
        {"Yes", BoxAnswer::Yes},
        {"No", BoxAnswer::No},
        {"Retry", BoxAnswer::Retry},
        {"Cancel", BoxAnswer::Cancel},
    }};
    // Matching is exact and case-sensitive: " Yes " answers Yes, "yes" stays Unknown.
    const std::string_view word = trimmed(line);
    for (const auto& [name, answer] : kAnswers) {
        if (word == name) {
            result.action = ScriptAction::Answer;
            result.answer = answer;
            return result;
        }
    }
    if (word == "click OK") {
        result.action = ScriptAction::ClickOK;
    } else if (word == "click Cancel") {
        result.action = ScriptAction::ClickCancel;
    } else if (word == "key Enter") {
        result.action = ScriptAction::KeyEnter;
    } else if (word == "close") {
        result.action = ScriptAction::Close;
    }
    return result;
}

std::vector<ScriptLine> readOperatorScript(std::istream& in) {
    std::vector<ScriptLine> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!isSkippedScriptLine(line)) lines.push_back(parseScriptLine(line));
    }
    return lines;
}

OperatorScript OperatorScript::fromFile(const std::string& path) {
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    // Reading goes on: getline fails at once on the unopened stream, giving no lines.
    if (!in) std::fprintf(stderr, "operator script: cannot read %s\n", path.c_str());
    return OperatorScript(readOperatorScript(in));
}

std::optional<ScriptLine> OperatorScript::next() {
    // Keeps `position_` from passing the size, so the subtraction in remaining() cannot wrap.
    if (position_ >= lines_.size()) return std::nullopt;
    return lines_[position_++];
}

} // namespace caltrim
