// SPDX-License-Identifier: GPL-3.0-or-later
// Regional settings from the process locale (LC_ALL, LC_NUMERIC, LANG).
#pragma once

#include "core/value_text.h"

namespace caltrim {

// The decimal separator of the process locale: ',' under a decimal-comma
// locale such as de_DE.UTF-8, else '.'.
Regional systemRegional();

} // namespace caltrim
