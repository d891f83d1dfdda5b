// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/history_file.h"

#include <QDir>
#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "platform/qt_text.h"
#include "platform/station_settings.h"
#include "system/regular_file.h"
#include "system/system_text.h"

namespace caltrim {

std::optional<Setting> historyFileSetting(const StationSettings& settings) {
    if (auto path = environmentText("CALTRIM_HISTORY")) {
        if (path->empty()) return std::nullopt;
        return Setting{*path, Setting::From::Environment, "CALTRIM_HISTORY"};
    }
    if (auto path = settings.historyPath())
        return Setting{*path, Setting::From::File, settings.fileOf("history/path").value_or("")};
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Named as the system names its paths (backslashes on Windows).
    return Setting{
        QDir::toNativeSeparators(data + QStringLiteral("/caltrim/history.jsonl")).toStdString(),
        Setting::From::Default,
        {}};
}

std::optional<std::string> historyFilePath(const StationSettings& settings) {
    if (auto setting = historyFileSetting(settings)) return std::move(setting->value);
    return std::nullopt;
}

std::optional<std::string> historyFilePath(RunStationSettings& settings) {
    // The settings files are read only when the environment leaves it to them.
    if (environmentText("CALTRIM_HISTORY")) return historyFilePath(StationSettings({}, std::cerr));
    return historyFilePath(settings.get());
}

std::optional<std::string> historyFilePath() {
    RunStationSettings settings(std::cerr);
    return historyFilePath(settings);
}

namespace {

// Appending access (O_APPEND): the system moves to the end and writes as one
// step, so lines from programs writing at the same time follow one another
// whole. Only a regular file is used, and the open never waits.
std::string appendOnce(const std::string& path, const std::string& text) {
    RegularFile file = RegularFile::open(path, RegularFile::Mode::AppendCreate);
    if (!file.isOpen()) return file.reason();
    const long long written = file.writeOnce(text);
    if (written < 0) return file.reason();
    if (static_cast<std::size_t>(written) != text.size()) {
        return "only part of the line was written (no space left?)";
    }
    // On the disk before the run goes on: the next line may be a factor
    // sent.
    if (!file.sync()) return file.reason();
    return {};
}

// Whether the file at `path` ends in the middle of a line: its last byte is
// no line feed (the fragment a run left on a full disk, or a file edited by
// hand).
bool endsMidLine(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(pathFromUtf8(path), ec);
    if (ec || size == 0) return false;
    RegularFile file = RegularFile::open(path, RegularFile::Mode::Read);
    if (!file.isOpen() || !file.seekTo(static_cast<long long>(size) - 1)) return false;
    char last = '\n';
    return file.read(&last, 1) == 1 && last != '\n';
}

} // namespace

std::string appendHistoryLine(const std::string& path, const std::string& line) {
    const std::filesystem::path file = pathFromUtf8(path);
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    // A fragment at the end stays a damaged line of its own instead of
    // swallowing this one. Another run's line still being written can look
    // like one: the line end put in front then leaves a blank line, which
    // every reader passes over. A folder that cannot be made shows as the
    // open's own error.
    return appendOnce(path, (endsMidLine(path) ? "\n" : "") + line + "\n");
}

} // namespace caltrim
