// SPDX-License-Identifier: GPL-3.0-or-later
// Small text helpers shared by the core and the program families.
#pragma once

#include <string>
#include <string_view>

namespace caltrim {

// Removes leading and trailing blanks (0x20 only; tabs and line ends stay).
inline std::string trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

// ASCII letters in lower case; every other byte as it is, whatever the
// locale.
inline std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace caltrim
