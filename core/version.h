// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace caltrim {

// The suite's version, one for every program and tool: the project's version
// in the top-level CMakeLists.txt.
const char* suiteVersion();

} // namespace caltrim
