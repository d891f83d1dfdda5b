// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/regular_file.h"

#include "system/system_text.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "system/windows_api.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace caltrim {
namespace {

constexpr std::size_t kSuffixLength = 6;

// Six letters and digits, different from call to call and from process to
// process.
std::string uniqueSuffix() {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint_fast32_t seed = static_cast<std::uint_fast32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        seed ^= std::random_device{}();
    } catch (const std::exception&) {
        // The clock alone; the exclusive create still refuses a name in use.
    }
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kDigits - 2);
    std::string suffix(kSuffixLength, 'X');
    for (char& c : suffix)
        c = kDigits[pick(random)];
    return suffix;
}

// The first part of the name of each temporary file of `name`: ".<name>.".
std::string temporaryPrefix(const std::filesystem::path& name) {
    return "." + utf8FromPath(name.filename()) + ".";
}

// Whether `entry` (a file name) is named as a temporary file whose name
// starts with `prefix`: the prefix and uniqueSuffix's letters and digits.
bool temporaryName(const std::string& entry, const std::string& prefix) {
    if (entry.size() != prefix.size() + kSuffixLength || entry.compare(0, prefix.size(), prefix))
        return false;
    for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
        const char c = entry[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

#ifdef _WIN32

// The temporary file is opened without sharing: no other process opens or
// removes it while it is written. Nothing more to hold.
class TemporaryHold {
public:
    bool take(const std::string&) { return true; }
};

// Removes a temporary file that no replacement holds: one that is being
// written cannot be removed.
bool removeUnheld(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return false;
    return std::filesystem::remove(path, ec);
}

#else

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An exclusive flock on a temporary file, on a descriptor of its own, for as
// long as a replacement lasts (past the close of the file it writes and its
// rename).
class TemporaryHold {
public:
    TemporaryHold() = default;
    TemporaryHold(const TemporaryHold&) = delete;
    TemporaryHold& operator=(const TemporaryHold&) = delete;
    ~TemporaryHold() { release(); }

    // Holds the file just made at `path`. False when a clean-up got to it
    // first (it holds it, or has removed it): that file is lost to the
    // replacement, which takes another name. Where the system takes no
    // flock, nothing is held and nothing is removed either.
    bool take(const std::string& path) {
        release();
        do {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) return false;
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
        struct stat held {
        }, named{};
        return ::fstat(fd_, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
               sameFile(held, named);
    }

private:
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

// Removes a regular file at `path` that no replacement holds. It is not
// opened unless it is a regular file (a device may act on being opened), and
// removed only while the name still is the file found unheld.
bool removeUnheld(const std::filesystem::path& path) {
    const std::string name = path.string();
    struct stat found {};
    if (::lstat(name.c_str(), &found) != 0 || !S_ISREG(found.st_mode)) return false;
    int fd = -1;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat held {
    }, now{};
    const bool stale = ::fstat(fd, &held) == 0 && sameFile(found, held) &&
                       ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(name.c_str(), &now) == 0 &&
                       sameFile(now, held);
    const bool removed = stale && ::unlink(name.c_str()) == 0;
    ::close(fd);
    return removed;
}

#endif

} // namespace

#ifdef _WIN32

RegularFile RegularFile::open(const std::string& path, Mode mode) {
    RegularFile file;
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
    case Mode::Read:
        access = GENERIC_READ;
        break;
    case Mode::ReadWrite:
        break;
    case Mode::ReadWriteCreate:
        disposition = OPEN_ALWAYS;
        break;
    case Mode::AppendCreate:
        // Appending access only: every write goes to the end as one piece.
        access = FILE_APPEND_DATA;
        disposition = OPEN_ALWAYS;
        break;
    }
    const std::filesystem::path name = pathFromUtf8(path);
    const HANDLE handle = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A folder does not open as a file: said of it as of a device.
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            file.fail(kNotRegularFile);
        } else {
            SetLastError(error);
            file.fail();
        }
        return file;
    }
    file.handle_ = handle;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        file.close();
        file.fail(kNotRegularFile);
    }
    return file;
}

RegularFile RegularFile::createNew(const std::string& path) {
    RegularFile file;
    const std::filesystem::path name = pathFromUtf8(path);
    // CREATE_NEW fails when anything is at the name, a link included.
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        file.fail();
        return file;
    }
    file.handle_ = handle;
    return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), reason_(std::move(other.reason_)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        reason_ = std::move(other.reason_);
    }
    return *this;
}

bool RegularFile::isOpen() const {
    return handle_ != nullptr;
}

bool RegularFile::fail() {
    return fail(
        systemMessage(std::error_code(static_cast<int>(GetLastError()), std::system_category())));
}

long long RegularFile::read(char* buffer, std::size_t size) {
    if (!isOpen()) return -1; // reason() says why it did not open
    DWORD got = 0;
    const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!ReadFile(static_cast<HANDLE>(handle_), buffer, wanted, &got, nullptr)) {
        fail();
        return -1;
    }
    return static_cast<long long>(got);
}

long long RegularFile::writeOnce(std::string_view text) {
    if (!isOpen()) return -1; // reason() says why it did not open
    DWORD written = 0;
    const DWORD size = text.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(text.size());
    if (!WriteFile(static_cast<HANDLE>(handle_), text.data(), size, &written, nullptr)) {
        fail();
        return -1;
    }
    return static_cast<long long>(written);
}

bool RegularFile::seekTo(long long offset) {
    if (!isOpen()) return false;
    LARGE_INTEGER position{};
    position.QuadPart = offset;
    if (!SetFilePointerEx(static_cast<HANDLE>(handle_), position, nullptr, FILE_BEGIN))
        return fail();
    return true;
}

bool RegularFile::sync() {
    if (!isOpen()) return false;
    if (!FlushFileBuffers(static_cast<HANDLE>(handle_))) return fail();
    return true;
}

bool RegularFile::close() {
    if (!isOpen()) return false;
    const bool closed = CloseHandle(static_cast<HANDLE>(std::exchange(handle_, nullptr))) != 0;
    if (!closed) return fail();
    return true;
}

#else

RegularFile RegularFile::open(const std::string& path, Mode mode) {
    RegularFile file;
    // Non-blocking: a FIFO nobody writes or reads opens (or fails) at once.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode) {
    case Mode::Read:
        flags |= O_RDONLY;
        break;
    case Mode::ReadWrite:
        flags |= O_RDWR;
        break;
    case Mode::ReadWriteCreate:
        flags |= O_RDWR | O_CREAT;
        break;
    case Mode::AppendCreate:
        flags |= O_WRONLY | O_APPEND | O_CREAT;
        break;
    }
    // Something already there that is not a regular file is not even opened:
    // a device may act on being opened.
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        file.fail(kNotRegularFile);
        return file;
    }
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        file.fail();
        return file;
    }
    file.fd_ = fd;
    // What was opened decides: the name may have changed since the look.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        file.fail();
        file.close();
        return file;
    }
    if (!S_ISREG(opened.st_mode)) {
        file.close();
        file.fail(kNotRegularFile);
        return file;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
        file.fail();
        file.close();
    }
    return file;
}

RegularFile RegularFile::createNew(const std::string& path) {
    RegularFile file;
    // O_EXCL fails when anything is at the name, a link included.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        file.fail();
        return file;
    }
    file.fd_ = fd;
    return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), reason_(std::move(other.reason_)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        reason_ = std::move(other.reason_);
    }
    return *this;
}

bool RegularFile::isOpen() const {
    return fd_ >= 0;
}

bool RegularFile::fail() {
    return fail(systemMessage(errno));
}

long long RegularFile::read(char* buffer, std::size_t size) {
    if (!isOpen()) return -1; // reason() says why it did not open
    ssize_t got = 0;
    do {
        got = ::read(fd_, buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        fail();
        return -1;
    }
    return static_cast<long long>(got);
}

long long RegularFile::writeOnce(std::string_view text) {
    if (!isOpen()) return -1; // reason() says why it did not open
    ssize_t written = 0;
    do {
        written = ::write(fd_, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        fail();
        return -1;
    }
    return static_cast<long long>(written);
}

bool RegularFile::seekTo(long long offset) {
    if (!isOpen()) return false;
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail();
    return true;
}

bool RegularFile::sync() {
    if (!isOpen()) return false;
    if (::fsync(fd_) != 0) return fail();
    return true;
}

bool RegularFile::close() {
    if (!isOpen()) return false;
    if (::close(std::exchange(fd_, -1)) != 0) return fail();
    return true;
}

#endif

RegularFile::~RegularFile() {
    close();
}

bool RegularFile::fail(std::string reason) {
    reason_ = std::move(reason);
    return false;
}

bool RegularFile::readAll(std::string& text) {
    char buffer[65536];
    for (;;) {
        const long long got = read(buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

bool RegularFile::writeAll(std::string_view text) {
    while (!text.empty()) {
        const long long written = writeOnce(text);
        if (written < 0) return false;
        if (written == 0) return fail("The file cannot be written");
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

FileText readRegularFile(const std::string& path) {
    FileText result;
    RegularFile file = RegularFile::open(path, RegularFile::Mode::Read);
    if (!file.isOpen()) {
        result.reason = file.reason();
        return result;
    }
    if (!file.readAll(result.text)) {
        result.text.clear();
        result.reason = file.reason();
        return result;
    }
    result.ok = true;
    return result;
}

RegularFileBuffer::RegularFileBuffer(RegularFile& file) : file_(file), block_(1 << 16) {
    setp(block_.data(), block_.data() + block_.size());
}

RegularFileBuffer::~RegularFileBuffer() {
    flushBlock();
}

bool RegularFileBuffer::flushBlock() {
    const auto size = static_cast<std::size_t>(pptr() - pbase());
    if (size > 0 && !failed_ && !file_.writeAll(std::string_view(pbase(), size))) failed_ = true;
    setp(block_.data(), block_.data() + block_.size());
    return !failed_;
}

RegularFileBuffer::int_type RegularFileBuffer::overflow(int_type c) {
    if (!flushBlock()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int RegularFileBuffer::sync() {
    return flushBlock() ? 0 : -1;
}

ReplaceResult replaceFile(const std::string& path, std::string_view text,
                          const std::function<void()>& beforeRename) {
    return replaceFileBy(
        path, [&](RegularFile& file) { return file.writeAll(text); }, beforeRename);
}

ReplaceResult replaceFileBy(const std::string& path, const std::function<bool(RegularFile&)>& write,
                            const std::function<void()>& beforeRename) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path name = pathFromUtf8(path);
    const fs::file_status target = fs::status(name, ec);
    if (fs::exists(target) && !fs::is_regular_file(target)) return {false, kNotRegularFile};

    const std::string hidden = temporaryPrefix(name);
    RegularFile file;
    TemporaryHold hold;
    fs::path temp;
    for (int attempt = 0; attempt < 100 && !file.isOpen(); ++attempt) {
        temp = name.parent_path() / pathFromUtf8(hidden + uniqueSuffix());
        file = RegularFile::createNew(utf8FromPath(temp));
        if (!file.isOpen() && fs::symlink_status(temp, ec).type() == fs::file_type::not_found)
            return {false, file.reason()}; // not a name in use: the folder refuses
        // A clean-up that took the new file for a stale one removes it.
        if (file.isOpen() && !hold.take(utf8FromPath(temp))) file.close();
    }
    if (!file.isOpen()) return {false, file.reason()};

    const bool written = write(file) && file.sync();
    std::string reason = file.reason();
    const bool closed = file.close();
    if (!closed && reason.empty()) reason = file.reason();
    if (!written || !closed) {
        fs::remove(temp, ec);
        return {false, reason};
    }
    if (beforeRename) beforeRename();
    fs::rename(temp, name, ec);
    if (ec) {
        reason = systemMessage(ec);
        fs::remove(temp, ec);
        return {false, reason};
    }
    return {true, {}};
}

std::vector<std::string> removeStaleTemporaryFiles(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path name = pathFromUtf8(path);
    const std::string prefix = temporaryPrefix(name);
    const fs::path folder = name.parent_path().empty() ? fs::path(".") : name.parent_path();
    // The names first: the folder is not read while files go from it.
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (temporaryName(utf8FromPath(it->path().filename()), prefix))
            found.push_back(name.parent_path() / it->path().filename());
    }
    std::vector<std::string> removed;
    for (const fs::path& temp : found) {
        if (removeUnheld(temp)) removed.push_back(utf8FromPath(temp));
    }
    return removed;
}

} // namespace caltrim
