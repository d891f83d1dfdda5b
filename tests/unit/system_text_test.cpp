// SPDX-License-Identifier: GPL-3.0-or-later
// Paths and system messages at the system's edge: a folder named beyond
// ASCII ("Jürgen") is used as it is named, on every system, and texts shown
// in the programs' boxes are Windows-1252.
#include "system/system_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>

#include "core/host_record.h"
#include "system/regular_file.h"

namespace caltrim {
namespace {

namespace fs = std::filesystem;

// "Jürgen Ærø" in UTF-8, as Qt and the settings hand it over.
const std::string kName = "J\xC3\xBCrgen \xC3\x86r\xC3\xB8";

class NonAsciiFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string unique = std::to_string(std::random_device{}());
        folder_ = utf8FromPath(fs::temp_directory_path()) + "/caltrim-" + unique + "/" + kName;
        fs::create_directories(pathFromUtf8(folder_));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(pathFromUtf8(folder_).parent_path(), ec);
    }
    std::string folder_;
};

TEST_F(NonAsciiFolder, FilesAreMadeReadAndReplacedUnderItsName) {
    const std::string path = folder_ + "/" + kName + ".txt";
    RegularFile file = RegularFile::open(path, RegularFile::Mode::ReadWriteCreate);
    ASSERT_TRUE(file.isOpen()) << file.reason();
    EXPECT_TRUE(file.writeAll("first"));
    EXPECT_TRUE(file.close());
    EXPECT_EQ(readRegularFile(path).text, "first");

    EXPECT_TRUE(replaceFile(path, "second").replaced);
    EXPECT_EQ(readRegularFile(path).text, "second");
    // The system sees the name as named: one file, called "Jürgen Ærø.txt".
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(pathFromUtf8(folder_)))
        names.push_back(utf8FromPath(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{kName + ".txt"});

    std::FILE* appended = openCFile(path, "ab");
    ASSERT_NE(appended, nullptr);
    std::fputs(" and third", appended);
    std::fclose(appended);
    EXPECT_EQ(readRegularFile(path).text, "second and third");
}

TEST_F(NonAsciiFolder, TheRecordIsReadAndWrittenThere) {
    const RecordFile file{folder_ + "/ExtCtrl.dat", RecordFile::kStandard};
    HostRecord record;
    record.restartFlag = -1;
    ASSERT_TRUE(writeHostRecord(record, file).written);
    EXPECT_EQ(fs::file_size(pathFromUtf8(file.path)), std::uintmax_t{RecordFile::kStandard});
    HostRecord back;
    readHostRecord(back, file);
    EXPECT_EQ(back.restartFlag, -1);
}

TEST(SystemText, PathsShowInProgramTextAndMessagesHaveNoLineEnd) {
    EXPECT_EQ(utf8FromPath(pathFromUtf8(kName)), kName);
    EXPECT_EQ(pathText(pathFromUtf8(kName)), "J\xFCrgen \xC6r\xF8");
    // Invalid UTF-8 never stops a conversion.
    EXPECT_EQ(utf8FromPath(pathFromUtf8("a\xFF"
                                        "b")),
              "a\xEF\xBF\xBD"
              "b");
    const std::string message = systemMessage(ENOENT);
    EXPECT_FALSE(message.empty());
    EXPECT_NE(message.back(), '\n');
    EXPECT_NE(message.back(), '\r');
}

} // namespace
} // namespace caltrim
