// SPDX-License-Identifier: GPL-3.0-or-later
// Range tables: rows ordered by an upper bound, the first row whose bound lies
// above the value applies. The tables themselves are plain arrays of rows with
// a `below` member, kept beside the code that uses them.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace caltrim {

// The first row of `rows` with value < row.below (strictly), or nullptr when
// the value is at or beyond the last bound (or is not a number).
template <typename Row> const Row* rangeRow(std::span<const Row> rows, double value) {
    for (const Row& row : rows)
        if (value < row.below) return &row;
    return nullptr;
}

template <typename Row, std::size_t size>
const Row* rangeRow(const std::array<Row, size>& rows, double value) {
    return rangeRow(std::span<const Row>(rows), value);
}

} // namespace caltrim
