// SPDX-License-Identifier: GPL-3.0-or-later
// Splitting one fuzz input into the values a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace caltrim::fuzz {

// Reads an input front to back: single bytes, and texts that end at a 0x00
// byte (or at the end of the input).
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    std::uint8_t byte() {
        if (rest_.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    bool flag() { return (byte() & 1u) != 0; }
    std::string text() {
        const std::size_t end = rest_.find('\0');
        std::string out(rest_.substr(0, end));
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        return out;
    }
    std::string_view remaining() const { return rest_; }

private:
    std::string_view rest_;
};

// Stops the target where an invariant does not hold (libFuzzer records the
// input as a crash).
[[noreturn]] inline void violated() {
    __builtin_trap();
}
inline void require(bool holds) {
    if (!holds) violated();
}

} // namespace caltrim::fuzz
