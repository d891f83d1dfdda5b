// What the unit tests need of the system, the same on Linux and Windows: the
// process id for scratch folder names, a device, FIFOs where there are any,
// and the system's own wording of an error.
#pragma once

#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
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
    return std::system_category().message(windows);
#else
    return std::system_category().message(posix);
#endif
}

// Windows error codes the tests name.
inline constexpr int kWinFileNotFound = 2; // ERROR_FILE_NOT_FOUND
inline constexpr int kWinPathNotFound = 3; // ERROR_PATH_NOT_FOUND
inline constexpr int kWinAccessDenied = 5; // ERROR_ACCESS_DENIED

} // namespace caltrim::test
