// SPDX-License-Identifier: GPL-3.0-or-later
// Run-time errors raised by the adjustment code. A step that "raises" throws
// RuntimeError; the caller's handler catches it and reports description().
#pragma once

#include <stdexcept>
#include <string>

namespace caltrim {

inline constexpr const char* kDivisionByZero = "Division by zero";
inline constexpr const char* kOverflow = "Overflow";
inline constexpr const char* kTypeMismatch = "Type mismatch";

class RuntimeError : public std::runtime_error {
public:
    explicit RuntimeError(const std::string& description) : std::runtime_error(description) {}
    std::string description() const { return what(); }
};

// Runs one statement with run-time errors passed over: a statement that raises
// is skipped and the caller goes on with the next one.
template <typename F> bool passOver(F&& statement) {
    try {
        statement();
        return true;
    } catch (const RuntimeError&) {
        return false;
    }
}

} // namespace caltrim
