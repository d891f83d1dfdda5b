// SPDX-License-Identifier: GPL-3.0-or-later
// What the unit tests need of the system, the same on Linux and Windows: the
// process id for scratch folder names, the process's processor time, a
// device, FIFOs where there are any, and the system's own wording of an error.
#pragma once

#include <string>
#include <system_error>

#include "system/system_text.h"

#include "system/windows_api.h"

#ifdef _WIN32
#include <process.h>
#else
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>
#endif

namespace caltrim::test {

#ifdef _WIN32
inline constexpr bool kPosix = false;
// A device that takes every write and reads empty.
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr bool kPosix = true;
inline constexpr const char* kNullDevice = "/dev/null";
#endif

inline int processId() {
#ifdef _WIN32
    return ::_getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

// The processor time this process has used so far, in seconds (std::clock
// counts wall time on Windows).
inline double processCpuSeconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7; // 100 ns ticks
#else
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

// Makes a FIFO at `path`; false where the system has none (Windows).
inline bool makeFifo(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    return ::mkfifo(path.c_str(), 0600) == 0;
#endif
}

// The system's reason for an error, as the file code reports it: `posix` is
// the errno value, `windows` the Windows error code of the same failure.
inline std::string systemReason([[maybe_unused]] int posix, [[maybe_unused]] int windows) {
#ifdef _WIN32
    return systemMessage(std::error_code(windows, std::system_category()));
#else
    return systemMessage(posix);
#endif
}

// Windows error codes the tests name.
inline constexpr int kWinFileNotFound = 2; // ERROR_FILE_NOT_FOUND
inline constexpr int kWinPathNotFound = 3; // ERROR_PATH_NOT_FOUND
inline constexpr int kWinAccessDenied = 5; // ERROR_ACCESS_DENIED

} // namespace caltrim::test
