// SPDX-License-Identifier: GPL-3.0-or-later
// A typical record for each program of the suite: one ordinary test point as
// the host hands it over, for trying a program by hand against the simulated
// calibrator (or, for gpibmeter, a GPIB driver library).
#pragma once

#include <span>
#include <string_view>

namespace caltrim::extctrl {

struct ExampleRecord {
    std::string_view program;
    int length;
    // FIELD=VALUE texts as extctrl set takes them; other fields stay blank
    // (texts) or zero (numbers).
    std::span<const std::string_view> fields;
    // The program's own arguments for this test point.
    std::string_view arguments;
};

// The example record of `program`; nullptr for a name that is not a program
// of the suite.
const ExampleRecord* exampleRecord(std::string_view program);

} // namespace caltrim::extctrl
