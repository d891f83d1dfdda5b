// SPDX-License-Identifier: GPL-3.0-or-later
// The description of the run-time error a call raises ("" when none).
#pragma once

#include <string>

#include "core/errors.h"

namespace caltrim {

inline std::string raisedBy(auto&& call) {
    try {
        call();
    } catch (const RuntimeError& e) {
        return e.description();
    }
    return "";
}

} // namespace caltrim
