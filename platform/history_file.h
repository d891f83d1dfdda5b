// SPDX-License-Identifier: GPL-3.0-or-later
// The station's adjustment history file: where it lives and how a line is
// added to it.
#pragma once

#include <optional>
#include <string>

#include "platform/station_settings.h"

namespace caltrim {

// The history file: CALTRIM_HISTORY when set (an empty value switches the
// history off: none), else the station settings' history/path, else
// caltrim/history.jsonl under the per-user data folder (on Linux
// $XDG_DATA_HOME, by default ~/.local/share).
std::optional<std::string> historyFilePath(const StationSettings& settings);
// The same, with where the choice comes from (the variable, the settings file
// or the default); none when the history is switched off.
std::optional<Setting> historyFileSetting(const StationSettings& settings);
// The same with the run's station settings, read only when the environment
// leaves the choice to them.
std::optional<std::string> historyFilePath(RunStationSettings& settings);
// The same with the station settings read from their files.
std::optional<std::string> historyFilePath();

// Appends `line` and a line feed to the file at `path` with one write, so
// that lines of programs writing at the same time never mix; the file and
// its folder are made when missing. Returns what went wrong, or an empty text.
std::string appendHistoryLine(const std::string& path, const std::string& line);

} // namespace caltrim
