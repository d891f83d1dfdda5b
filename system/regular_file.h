// SPDX-License-Identifier: GPL-3.0-or-later
// Files the programs keep (the record, the factor file, the history, the
// settings) opened so that nothing can hold a run: only a regular file is
// used, and the open itself never waits (a FIFO nobody writes or reads, a
// device). And a file replaced whole through a temporary file of its own.
#pragma once

#include <functional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace caltrim {

// What is said of a path that names a FIFO, a device, a folder or the like.
inline constexpr const char* kNotRegularFile = "Not a regular file";

// An open regular file; closed when it goes.
class RegularFile {
public:
    enum class Mode {
        Read,            // reading only, the file must exist
        ReadWrite,       // reading and writing, the file must exist
        ReadWriteCreate, // reading and writing, made empty when missing
        AppendCreate,    // every write at the end, made empty when missing
    };

    // Opens `path` when it names a regular file (links are followed);
    // otherwise the result is not open and reason() says why.
    static RegularFile open(const std::string& path, Mode mode);
    // Makes a new empty file at `path` for reading and writing; fails when
    // anything is already there, a link included (never followed).
    static RegularFile createNew(const std::string& path);

    RegularFile() = default;
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    bool isOpen() const;
    // The system's reason of the last failure.
    const std::string& reason() const { return reason_; }

    // Up to `size` bytes from the current position: how many were read, or
    // -1 on a failure.
    long long read(char* buffer, std::size_t size);
    // The rest of the file from the current position; false on a failure.
    bool readAll(std::string& text);
    // One write of `text` at the current position (at the end in
    // AppendCreate): how many bytes were written, or -1 on a failure.
    long long writeOnce(std::string_view text);
    // All of `text`, in as many writes as it takes; false on a failure.
    bool writeAll(std::string_view text);
    // To `offset` bytes from the start; false on a failure.
    bool seekTo(long long offset);
    bool seekToStart() { return seekTo(0); }
    // Flushes what was written to the disk.
    bool sync();
    // False when closing reports a failure (or nothing was open).
    bool close();

private:
    bool fail();
    bool fail(std::string reason);

#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    std::string reason_;
};

// The whole regular file at `path`.
struct FileText {
    bool ok = false;
    std::string text;
    std::string reason; // the system's reason when not ok
};
FileText readRegularFile(const std::string& path);

// A stream buffer that writes into an open RegularFile in blocks, for
// std::ostream. After a failed write it takes no more (failed(); the file's
// reason() says why).
class RegularFileBuffer : public std::streambuf {
public:
    explicit RegularFileBuffer(RegularFile& file);
    ~RegularFileBuffer() override;
    RegularFileBuffer(const RegularFileBuffer&) = delete;
    RegularFileBuffer& operator=(const RegularFileBuffer&) = delete;
    bool failed() const { return failed_; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool flushBlock();
    RegularFile& file_;
    std::vector<char> block_;
    bool failed_ = false;
};

// The outcome of replacing a file.
struct ReplaceResult {
    bool replaced = false;
    std::string reason; // the system's reason when not replaced
};

// Replaces the file at `path` by `text` whole or not at all. The text goes to
// a temporary file made beside it under a new unique name (".<name>." and six
// letters or digits, created exclusively, never through a link), is flushed
// to the disk and renamed over the old file; the temporary file is removed on
// any failure. Its temporary file is held meanwhile, so that
// removeStaleTemporaryFiles passes it over (POSIX: an exclusive flock on a
// descriptor of its own, kept until after the rename; Windows: the file is
// open without sharing while it is written). A path that names something
// other than a regular file is refused. `beforeRename` runs between the
// flush and the rename (tests end the process there).
ReplaceResult replaceFile(const std::string& path, std::string_view text,
                          const std::function<void()>& beforeRename = {});

// The same with the text written by `write` into the temporary file, for a
// text too long to hold; `write` returns false when it failed (the file's
// reason() says why).
ReplaceResult replaceFileBy(const std::string& path, const std::function<bool(RegularFile&)>& write,
                            const std::function<void()>& beforeRename = {});

// Removes the temporary files that replacements of `path` left behind when
// they never came to their rename (the process killed, the power gone): the
// regular files beside it named as replaceFile names its temporary files of
// `path`, that no replacement still holds. Nothing else is touched: not a
// temporary file of another file, not a link or a folder so named. Returns
// the paths removed.
std::vector<std::string> removeStaleTemporaryFiles(const std::string& path);

} // namespace caltrim
