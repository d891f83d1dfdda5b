#include "platform/history_file.h"

#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "platform/station_settings.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace caltrim {

std::optional<std::string> historyFilePath(const StationSettings& settings) {
    if (const char* path = std::getenv("CALTRIM_HISTORY")) {
        if (*path == '\0') return std::nullopt;
        return std::string(path);
    }
    if (auto path = settings.historyPath()) return path;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return (data + QStringLiteral("/caltrim/history.jsonl")).toStdString();
}

std::optional<std::string> historyFilePath() {
    // The settings files are read only when the environment leaves it to them.
    if (std::getenv("CALTRIM_HISTORY") != nullptr)
        return historyFilePath(StationSettings({}, std::cerr));
    return historyFilePath(StationSettings::load(std::cerr));
}

namespace {

#ifdef _WIN32
// Appending access only: the system puts every write at the end of the file
// as one piece.
std::string appendOnce(const std::filesystem::path& path, const std::string& text) {
    const HANDLE file =
        CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::system_category().message(static_cast<int>(GetLastError()));
    }
    DWORD written = 0;
    const BOOL ok =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) return std::system_category().message(static_cast<int>(error));
    if (written != text.size()) return "only part of the line was written";
    return {};
}
#else
// O_APPEND moves to the end and writes as one step, so lines from programs
// writing at the same time follow one another whole.
std::string appendOnce(const std::filesystem::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::strerror(errno);
    ssize_t written = 0;
    do {
        written = ::write(fd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    if (written < 0) return std::strerror(error);
    if (static_cast<std::size_t>(written) != text.size()) {
        return "only part of the line was written (no space left?)";
    }
    return {};
}
#endif

} // namespace

std::string appendHistoryLine(const std::string& path, const std::string& line) {
    const std::filesystem::path file(path);
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    // A folder that cannot be made shows as the open's own error.
    return appendOnce(file, line + "\n");
}

} // namespace caltrim
