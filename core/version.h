// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace caltrim {

// The suite's version, one for every program and tool: the project's version
// in the top-level CMakeLists.txt.
const char* suiteVersion();
// The source revision the build comes from (a commit, "-modified" when the
// checkout had changes), empty when the build did not know it.
const char* sourceRevision();

} // namespace caltrim
