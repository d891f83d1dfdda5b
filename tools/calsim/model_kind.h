// SPDX-License-Identifier: GPL-3.0-or-later
// Which calibrator the simulation plays, and how its replies are laid out.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace calsim {

enum class Model { K615, E367 };

// The layout of the replies, chosen per run (USAGE.md, "Reply layouts"): the
// values stand in the same columns in every layout; the line breaks, the
// text around the values and, for Unterminated, the reply's end differ.
enum class Layout {
    Standard,     // the replies as the instrument gives them
    Compact,      // no line breaks, nothing after the last value
    Loose,        // LF-only lines, more words, extra lines after the values
    Unterminated, // Compact, each reply ending in CR LF instead of "*0" CR LF
};

inline constexpr std::array<std::pair<std::string_view, Layout>, 4> kLayoutNames = {{
    {"standard", Layout::Standard},
    {"compact", Layout::Compact},
    {"loose", Layout::Loose},
    {"unterminated", Layout::Unterminated},
}};

constexpr std::optional<Layout> layoutNamed(std::string_view name) {
    for (const auto& [text, layout] : kLayoutNames)
        if (text == name) return layout;
    return std::nullopt;
}

// How the numbers of the "Y" dump's 9-character fields are written, chosen
// per run (USAGE.md, "Field styles"); the value is the same in every style.
enum class FieldStyle {
    Right,   // right-aligned whole numbers, as the instrument writes them
    Left,    // left-aligned whole numbers
    Zeros,   // right-aligned with leading zeros ("-00000013")
    Decimal, // two decimals, or one, where they fit ("   -13.00", "1234567.0")
};

inline constexpr std::array<std::pair<std::string_view, FieldStyle>, 4> kFieldStyleNames = {{
    {"right", FieldStyle::Right},
    {"left", FieldStyle::Left},
    {"zeros", FieldStyle::Zeros},
    {"decimal", FieldStyle::Decimal},
}};

constexpr std::optional<FieldStyle> fieldStyleNamed(std::string_view name) {
    for (const auto& [text, style] : kFieldStyleNames)
        if (text == name) return style;
    return std::nullopt;
}

constexpr std::string_view layoutName(Layout layout) {
    for (const auto& [text, value] : kLayoutNames)
        if (value == layout) return text;
    return "standard";
}

} // namespace calsim
