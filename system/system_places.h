// SPDX-License-Identifier: GPL-3.0-or-later
// Where this system keeps the station's settings and history and which device
// a port number opens by default, in the words of the programs' help texts
// (the platform layer finds the files themselves).
#pragma once

namespace caltrim::places {

#ifdef _WIN32
inline constexpr const char* kUserSettings = "%APPDATA%\\caltrim\\caltrim.ini";
inline constexpr const char* kMachineSettings = "%PROGRAMDATA%\\caltrim\\caltrim.ini";
inline constexpr const char* kDefaultHistory = "%LOCALAPPDATA%\\caltrim\\history.jsonl";
inline constexpr const char* kDefaultDevice = "COM<n> itself";
inline constexpr const char* kDefaultFirstDevice = "COM1 itself";
#else
inline constexpr const char* kUserSettings =
    "~/.config/caltrim/caltrim.ini (under $XDG_CONFIG_HOME when set)";
inline constexpr const char* kMachineSettings =
    "/etc/xdg/caltrim/caltrim.ini (under the first folder of $XDG_CONFIG_DIRS when set)";
inline constexpr const char* kDefaultHistory =
    "~/.local/share/caltrim/history.jsonl (under $XDG_DATA_HOME when set)";
inline constexpr const char* kDefaultDevice = "/dev/ttyS<n-1>";
inline constexpr const char* kDefaultFirstDevice = "/dev/ttyS0";
#endif

} // namespace caltrim::places
