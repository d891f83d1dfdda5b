// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/regular_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/portable.h"

namespace caltrim {
namespace {

namespace fs = std::filesystem;
using namespace caltrim::test;

class RegularFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        directory_ = fs::temp_directory_path() /
                     ("caltrim-files-" + std::to_string(processId()) + "-" + info->name());
        fs::remove_all(directory_);
        fs::create_directories(directory_ / "inner");
        fs::create_directories(directory_ / "outside");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(directory_, ec);
    }

    std::string path(const std::string& name) const { return (directory_ / name).string(); }
    static void writeFile(const std::string& name, const std::string& text) {
        std::ofstream(name, std::ios::binary) << text;
    }
    static std::string readFile(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The names in the folder that holds `file`, sorted.
    static std::vector<std::string> namesBeside(const std::string& file) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::path(file).parent_path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path directory_;
};

// A FIFO nobody writes or reads (where there are any), a folder and a
// device: every way of opening refuses them at once (a blocking open would
// hang here), and nothing at the path changes.
TEST_F(RegularFileTest, OtherThanRegularFilesAreRefusedAtOnce) {
    const std::string fifo = path("fifo");
    std::vector<std::string> paths = {path("inner"), kNullDevice};
    if (kPosix) {
        ASSERT_TRUE(makeFifo(fifo));
        paths.push_back(fifo);
    }
    const RegularFile::Mode modes[] = {RegularFile::Mode::Read, RegularFile::Mode::ReadWrite,
                                       RegularFile::Mode::ReadWriteCreate,
                                       RegularFile::Mode::AppendCreate};
    for (const std::string& name : paths) {
        for (const RegularFile::Mode mode : modes) {
            const RegularFile file = RegularFile::open(name, mode);
            EXPECT_FALSE(file.isOpen()) << name;
            EXPECT_EQ(file.reason(), kNotRegularFile) << name;
        }
        const FileText read = readRegularFile(name);
        EXPECT_FALSE(read.ok) << name;
        EXPECT_EQ(read.reason, kNotRegularFile) << name;
    }
    EXPECT_TRUE(fs::is_directory(path("inner")));
    if (kPosix) {
        EXPECT_TRUE(fs::is_fifo(fifo));
        EXPECT_TRUE(fs::is_character_file(kNullDevice));
    }
}

TEST_F(RegularFileTest, RegularFilesReadWriteAndAppend) {
    const std::string name = path("file.txt");
    EXPECT_EQ(readRegularFile(name).reason, systemReason(ENOENT, kWinFileNotFound));
    EXPECT_FALSE(RegularFile::open(name, RegularFile::Mode::ReadWrite).isOpen());

    RegularFile created = RegularFile::open(name, RegularFile::Mode::ReadWriteCreate);
    ASSERT_TRUE(created.isOpen()) << created.reason();
    EXPECT_TRUE(created.writeAll("first line\n"));
    EXPECT_TRUE(created.close());

    RegularFile appended = RegularFile::open(name, RegularFile::Mode::AppendCreate);
    ASSERT_TRUE(appended.isOpen());
    EXPECT_EQ(appended.writeOnce("second\n"), 7);
    appended.close();

    // Followed through a link, as any program's file may be one (making a
    // link on Windows takes rights a test does not have).
    const std::string link = path("link.txt");
    if (kPosix) fs::create_symlink(name, link);
    const FileText read = readRegularFile(kPosix ? link : name);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.text, "first line\nsecond\n");
}

TEST_F(RegularFileTest, ReplacingNeverWritesThroughAPlantedName) {
    const std::string target = path("inner/UNIT-42.txt");
    const std::string outside = path("outside/kept.txt");
    writeFile(target, "old");
    writeFile(outside, "outside");
    // Links at the fixed name of old and at a name of the temporary's form
    // (where a test may make links).
    if (kPosix) {
        fs::create_symlink(outside, target + ".tmp");
        fs::create_symlink(outside, path("inner/.UNIT-42.txt.XXXXXX"));
    }
    const std::vector<std::string> before = namesBeside(target);

    const ReplaceResult result = replaceFile(target, "new text");
    EXPECT_TRUE(result.replaced) << result.reason;
    EXPECT_EQ(readFile(outside), "outside");
    EXPECT_EQ(readFile(target), "new text");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(namesBeside(target), before); // no temporary file left

    // A missing file is made.
    const std::string fresh = path("inner/fresh.txt");
    EXPECT_TRUE(replaceFile(fresh, "made").replaced);
    EXPECT_EQ(readFile(fresh), "made");
}

TEST_F(RegularFileTest, FailedReplaceLeavesTheOldFileAndNoTemporary) {
    const std::string target = path("inner/UNIT-42.txt");
    writeFile(target, "old");
    const std::vector<std::string> before = namesBeside(target);

    // The rename fails: the temporary is taken away before it.
    const ReplaceResult lost = replaceFile(target, "new", [&] {
        for (const auto& entry : fs::directory_iterator(path("inner")))
            if (entry.path().filename().string().starts_with(".UNIT-42.txt."))
                fs::remove(entry.path());
    });
    EXPECT_FALSE(lost.replaced);
    EXPECT_FALSE(lost.reason.empty());
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(namesBeside(target), before);

    // Something other than a regular file at the name is never replaced (to
    // std::filesystem on Windows, NUL is no name at all).
    const std::string fifo = path("inner/fifo.txt");
    std::vector<std::string> names = {path("outside")};
    if (kPosix) {
        ASSERT_TRUE(makeFifo(fifo));
        names.insert(names.end(), {fifo, kNullDevice});
    }
    const std::vector<std::string> withFifo = namesBeside(target);
    for (const std::string& name : names) {
        const ReplaceResult refused = replaceFile(name, "new");
        EXPECT_FALSE(refused.replaced) << name;
        EXPECT_EQ(refused.reason, kNotRegularFile) << name;
    }
    if (kPosix) {
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
    EXPECT_EQ(namesBeside(target), withFifo);

    // A folder that does not exist: the system's reason.
    EXPECT_EQ(replaceFile(path("missing/file.txt"), "new").reason,
              systemReason(ENOENT, kWinPathNotFound));
}

// A text too long to hold is streamed into the new file in blocks; a writer
// that gives up leaves the old file as it was and no temporary.
TEST_F(RegularFileTest, ReplacingByAStreamWritesEveryBlockOrNothing) {
    const std::string target = path("inner/report.csv");
    writeFile(target, "old");
    const std::vector<std::string> before = namesBeside(target);
    std::string expected;
    for (int i = 0; i < 20000; ++i)
        expected += "row " + std::to_string(i) + "\n";
    ASSERT_GT(expected.size(), 2u << 16); // blocks of 64 KiB
    const ReplaceResult written = replaceFileBy(target, [&](RegularFile& file) {
        RegularFileBuffer buffer(file);
        std::ostream out(&buffer);
        for (int i = 0; i < 20000; ++i)
            out << "row " << i << "\n";
        out.flush();
        return !buffer.failed();
    });
    EXPECT_TRUE(written.replaced) << written.reason;
    EXPECT_EQ(readFile(target), expected);

    const ReplaceResult dropped = replaceFileBy(target, [&](RegularFile& file) {
        RegularFileBuffer buffer(file);
        std::ostream(&buffer) << "half a report";
        return false;
    });
    EXPECT_FALSE(dropped.replaced);
    EXPECT_EQ(readFile(target), expected);
    EXPECT_EQ(namesBeside(target), before);
}

} // namespace
} // namespace caltrim
