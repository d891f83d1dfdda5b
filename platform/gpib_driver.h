// SPDX-License-Identifier: GPL-3.0-or-later
// The GPIB driver library, loaded at run time: nothing links against it. The
// names, types and calling convention of this build's form are in
// system/gpib_binding.h; this part only picks the library, loads it and looks
// names up.
#pragma once

#include <memory>
#include <string>

#include "system/gpib_binding.h"

namespace caltrim {

class RunStationSettings;

// The driver library to load: the environment variable CALTRIM_GPIB_LIBRARY
// (a path or a library name) when it is set and not empty, else the station
// settings' gpib/library, else this build's default (kDefaultGpibLibrary).
std::string gpibLibraryName(RunStationSettings& settings);

// Loads `name` (a path, or a name the system searches for); nullptr when it
// cannot be loaded. The library stays loaded until the process ends.
std::unique_ptr<SharedLibrary> loadSharedLibrary(const std::string& name);

} // namespace caltrim
