// SPDX-License-Identifier: GPL-3.0-or-later
// A range-table row named for people: by the bound its values stay below
// ("<5k"), or, for an open-ended last row, by the bound they start from
// (">=100"). The factor maps of the history report name factors by it.
#pragma once

#include <cmath>
#include <optional>
#include <span>
#include <string>

#include "core/range_table.h"
#include "history/factor_series.h"

namespace caltrim {

// `value` with an SI prefix (f to T) and at most six significant digits:
// 0.05 -> "50m", 5000 -> "5k", 1.5e-8 -> "15n", -10 -> "-10". Values beyond
// the prefixes keep an exponent; not a number and infinity are "nan", "inf".
std::string prefixedNumber(double value);

// The name of the row `value` falls in, or none when no row takes it.
template <typename Row>
std::optional<std::string> rangeRowName(std::span<const Row> rows, double value) {
    const Row* row = rangeRow(rows, value);
    if (row == nullptr) return std::nullopt;
    if (std::isfinite(row->below)) return "<" + prefixedNumber(row->below);
    if (row == rows.data()) return std::string("all");
    return ">=" + prefixedNumber((row - 1)->below);
}

// A whole-count factor of a range table: "<function> <row> <letter>"
// ("2-wire <5k P"); none when no row takes `value`.
template <typename Row>
std::optional<FactorId> rangeFactor(const char* function, std::span<const Row> rows, double value,
                                    char letter) {
    const auto row = rangeRowName(rows, value);
    if (!row) return std::nullopt;
    return FactorId{std::string(function) + " " + *row + " " + letter, FactorKind::Count};
}

} // namespace caltrim
