// SPDX-License-Identifier: GPL-3.0-or-later
// The host record on arbitrary bytes: reading never fails, writing back never
// truncates the file nor touches the bytes past the record, and what was
// written reads back the same.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/host_record.h"
#include "fuzz/fuzz_input.h"

using namespace caltrim;

namespace {

// A file that cannot be opened yields an empty string rather than an error.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The process id keeps parallel fuzzing processes off each other's file; within a process, every
// input reuses the one path.
const std::string& scratchPath() {
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("caltrim-fuzz-record-" + std::to_string(::getpid()) + ".dat"))
                                        .string();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    static constexpr int kLengths[] = {RecordFile::kWithoutPort, RecordFile::kStandard,
                                       RecordFile::kWithFactorStems};
    const RecordFile file{scratchPath(), kLengths[in.byte() % 3]};
    const std::string original(in.remaining());
    {
        // The inner scope closes the stream, so the bytes are flushed before readHostRecord opens
        // the file; trunc drops what the previous input left.
        std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
        out.write(original.data(), static_cast<std::streamsize>(original.size()));
    }

    HostRecord record;
    readHostRecord(record, file);
    fuzz::require(writeHostRecord(record, file).written);
    const std::string after = fileBytes(file.path);
    const auto length = static_cast<std::size_t>(file.length);
    // A short file grows to the record length and a longer one keeps its size: with length 100, 30
    // bytes become 100 and 250 stay 250.
    fuzz::require(after.size() == std::max(original.size(), length));
    if (original.size() > length)
        fuzz::require(after.compare(length, std::string::npos, original, length) == 0);

    // The second pass starts from a fresh record and is compared with `after`, not `original`,
    // because the first write may change arbitrary bytes within the record.
    HostRecord again;
    readHostRecord(again, file);
    fuzz::require(writeHostRecord(again, file).written);
    fuzz::require(fileBytes(file.path) == after);
    return 0;
}
