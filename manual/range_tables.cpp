// SPDX-License-Identifier: GPL-3.0-or-later
#include "manual/range_tables.h"

#include <limits>

namespace caltrim::manual {
namespace {

// Tables of ascending upper bounds, one per quantity, each row pairing a bound with a scale and a
// number pattern, plus the lookup that picks a row. rangeRow walks a table from its start and
// takes the first bound above N, so the rows must stay in ascending order. The exported spans are
// views of the constant arrays, which both manual programs look up by nominal.
constexpr double kAbove = std::numeric_limits<double>::infinity();

// Rows that repeat a scale and pattern, such as those for 0.02 and 0.04, are still ranges of their
// own: keyinFactor hands the whole table to rangeFactor to name the factor.
constexpr RangeRow kKeyinInductanceRows[] = {
    {0.005, 1e7, "#0.000"}, {0.015, 1e6, "#0.000"}, {0.02, 1e6, "#0.000"}, {0.04, 1e6, "#0.000"},
    {0.07, 1e6, "#0.000"},  {0.5, 1e5, "#0.00"},    {5, 1e7, "#0.0000"},   {20, 1e6, "#0.000"},
};

constexpr RangeRow kKeyinCapacitanceRows[] = {
    {5e-9, 1e7, "#0.0000"}, {1.5e-8, 1e6, "#0.000"}, {4e-8, 1e6, "#0.000"}, {7e-8, 1e6, "#0.000"},
    {5e-7, 1e5, "#0.00"},   {5e-6, 1e7, "#0.0000"},  {5e-5, 1e6, "#0.000"}, {5e-4, 1e5, "#0.00"},
    {5e-3, 1e8, "#0.0000"}, {0.05, 1e7, "#0.000"},
};

// The infinite last bound gives every finite temperature a row; the other tables end at a finite
// bound.
constexpr RangeRow kKeyinTemperatureRows[] = {
    {-50, 1e5, "#0.0000"}, {15, 1e7, "#0.000"},   {45, 1e6, "#0.000"},  {80, 1e6, "#0.000"},
    {150, 1e5, "#0.00"},   {250, 1e5, "#0.0000"}, {750, 1e5, "#0.000"}, {kAbove, 1e5, "#0.00"},
};

// A nominal of 100 takes the row below 500, so a stored factor of 10000000 is divided by 1e5 and
// reads back as 100.
constexpr RangeRow kPeekResistanceRows[] = {
    {0.05, 1e8, "##0.00000"},  {0.5, 1e8, "##0.00000"},   {5, 1e7, "#0.00000"},
    {50, 1e6, "#0.00000"},     {500, 1e5, "#0.00000"},    {5000, 1e7, "#0.0000000"},
    {50000, 1e6, "#0.000000"}, {500000, 1e5, "#0.00000"}, {5e6, 1e7, "#0.0000000"},
    {5e7, 1e6, "#0.000000"},   {5e8, 1e5, "#0.00000"},    {5e9, 1e4, "#000.00"},
};

constexpr RangeRow kPeekFourWireRows[] = {
    {0.05, 1e8, "##0.000"},    {0.5, 1e5, "##0.00000"},   {5, 1e7, "#0.000000"},
    {50, 1e6, "#0.000000"},    {500, 1e5, "#0.00000"},    {5000, 1e7, "#0.0000000"},
    {50000, 1e6, "#0.000000"}, {500000, 1e5, "#0.00000"}, {5e6, 1e8, "#0.0000000"},
    {5e7, 1e6, "#0.000000"},   {5e8, 1e5, "#0.00000"},
};

constexpr RangeRow kPeekCapacitanceRows[] = {
    {5e-9, 1e7, "#0.0000"}, {1.5e-8, 1e6, "#0.000"}, {4e-8, 1e6, "#0.000"}, {7e-8, 1e6, "#0.000"},
    {5e-7, 1e5, "#0.00"},   {5e-6, 1e7, "#0.0000"},  {5e-5, 1e6, "#0.000"}, {5e-4, 1e5, "#0.00"},
    {5e-3, 1e7, "#0.0000"}, {0.05, 1e6, "#0.000"},
};

constexpr RangeRow kPeekInductanceRows[] = {
    {0.005, 1e7, "#0.0000"}, {0.015, 1e6, "#0.000"}, {0.02, 1e6, "#0.000"}, {0.04, 1e6, "#0.000"},
    {0.07, 1e6, "#0.00"},    {0.5, 1e5, "#0.0000"},  {5, 1e7, "#0.000"},    {20, 1e6, "#0.00"},
};

// The first row takes every nominal below 0, and its pattern writes a minus sign of its own.
constexpr RangeRow kPeekTemperatureRows[] = {
    {0, 1e5, "-##0.000"},  {15, 1e7, "##0.000"}, {50, 1e6, "##0.000"}, {80, 1e6, "##0.000"},
    {150, 1e5, "##0.000"}, {300, 1e5, "##0.00"}, {600, 1e5, "##0.00"}, {1000, 1e5, "##0.00"},
};

} // namespace

ValueTextRules pointTextRules(const Regional& regional) {
    return {.r4 = true, .regionalNumberPart = true, .regional = regional};
}

// A nominal equal to a bound belongs to the next row: in kPeekResistance, 5 skips the row {5, 1e7}
// and takes {50, 1e6}. Negative nominals land in the first row, and a NaN is below no bound, so it
// gets none.
const RangeRow* rangeRow(RangeTable table, double N) {
    for (const RangeRow& row : table) {
        if (N < row.below) return &row;
    }
    return nullptr;
}

// A span copies no rows. The arrays have static storage, so a pointer returned by rangeRow stays
// valid after the span passed to it is gone.
const RangeTable kKeyinInductance{kKeyinInductanceRows};
const RangeTable kKeyinCapacitance{kKeyinCapacitanceRows};
const RangeTable kKeyinTemperature{kKeyinTemperatureRows};
const RangeTable kPeekResistance{kPeekResistanceRows};
const RangeTable kPeekFourWire{kPeekFourWireRows};
const RangeTable kPeekCapacitance{kPeekCapacitanceRows};
const RangeTable kPeekInductance{kPeekInductanceRows};
const RangeTable kPeekTemperature{kPeekTemperatureRows};

} // namespace caltrim::manual
