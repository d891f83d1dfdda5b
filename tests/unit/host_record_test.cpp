// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/host_record.h"
#include "system/regular_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/portable.h"

namespace caltrim {
namespace {

namespace fs = std::filesystem;
using namespace caltrim::test;

// Gives each test its own scratch folder with file_.path naming a record file in it. SetUp doesn't
// create that file, so a test that needs content first calls writeBytes or writeHostRecord, and
// one that doesn't meets a missing file.
class HostRecordFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name together keep test processes running side by side out
        // of each other's folders.
        directory_ = fs::temp_directory_path() /
                     ("caltrim-record-" + std::to_string(processId()) + "-" + info->name());
        // A folder left by an earlier process with the same id would otherwise hand an old record
        // to tests that count on there being none.
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        file_.path = (directory_ / "ExtCtrl.dat").string();
    }
    void TearDown() override {
        std::error_code ec;
        // Rights come back before the removal, since Windows won't delete a read-only file. Both
        // calls take an error code because a test may have left no file at all, and a throw here
        // would fail it.
        fs::permissions(file_.path, fs::perms::owner_all, ec);
        fs::remove_all(directory_, ec);
    }

    void writeBytes(const std::string& bytes) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the next read sees the whole content. Binary mode keeps Windows from changing line-end
        // bytes.
        std::ofstream(file_.path, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string fileBytes() const {
        std::ifstream in(file_.path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static std::string padded(std::string text, std::size_t width) {
        // resize works both ways: "ACV" at width 20 gains 17 blanks, while a text longer than the
        // width would be cut.
        text.resize(width, ' ');
        return text;
    }
    // A record image of `length` bytes, blanks with zero integers.
    static std::string blankImage(std::size_t length = 245) {
        std::string image(length, ' ');
        // These are the offsets of the four 16-bit integers. Left as blanks, each would read as
        // 0x2020, that is 8224, instead of 0. The length check skips an integer that a shorter
        // image doesn't fully hold.
        for (std::size_t at : {160u, 184u, 206u, 208u}) {
            if (at + 2 <= length) image.replace(at, 2, std::string(2, '\0'));
        }
        return image;
    }

    // The record written by a user who may not write a read-only file: this
    // process, or for the superuser (who may write any file) a child that
    // gives up its rights for good and hands back what the write came to.
    // Nothing when the rights could not be given up. On Windows a read-only
    // file is read-only to everyone, save under wine run by the superuser.
    std::optional<RecordWriteResult> writeAsUnprivileged(const HostRecord& record) const {
#ifdef _WIN32
        // Opening for append tests the right to write without changing the content. If it
        // succeeds, this user isn't held back by the read-only mark and the refusal can't be
        // tested.
        if (std::ofstream(file_.path, std::ios::binary | std::ios::app)) return std::nullopt;
        return writeHostRecord(record, file_);
#else
        // An ordinary user is bound by the file's mode, so the write can run in this process.
        if (::geteuid() != 0) return writeHostRecord(record, file_);
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) return std::nullopt;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeEnds[0]);
            constexpr uid_t kNobody = 65534;
            std::string answer;
            // The order matters: once setuid has dropped the superuser's rights, the process may
            // no longer change its groups. If a step fails, the answer stays empty, which the
            // parent takes as "rights could not be given up".
            if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
                const RecordWriteResult result = writeHostRecord(record, file_);
                // One digit for the outcome, then the reason: a refusal travels as "0" followed by
                // the system's text. The digit makes the answer non-empty whenever a write was
                // tried, even with no reason to give.
                answer = (result.written ? "1" : "0") + result.reason;
            }
            // The child leaves through _exit so that it neither returns into the test framework,
            // where TearDown would delete the parent's folder, nor flushes output buffers copied
            // from the parent.
            const ssize_t written = ::write(pipeEnds[1], answer.data(), answer.size());
            ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
        }
        ::close(pipeEnds[1]);
        // The parent's own write end has to be closed before this loop, or read would never report
        // the end of the pipe. After a failed fork no writer is left, so the loop ends at once
        // with an empty answer.
        std::string answer;
        char buffer[256];
        for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(n));
        ::close(pipeEnds[0]);
        int status = 0;
        // Waiting comes after the pipe is drained, so the child can't be stuck writing. The check
        // matters because waitpid with -1, the value of a failed fork, would wait for any child of
        // the process.
        if (child > 0) ::waitpid(child, &status, 0);
        if (answer.empty()) return std::nullopt;
        return RecordWriteResult{answer[0] == '1', answer.substr(1)};
#endif
    }

    fs::path directory_;
    // Tests may change its length freely: the framework builds a new fixture object for every
    // test, so the change doesn't reach the next one.
    RecordFile file_;
};

// Every text field of the record with its offset and width.
struct TextField {
    // Pointers to members let one loop check both forms of a field: the fixed-width text that goes
    // to the file and the working string that a read fills.
    FixedText HostRecord::*field;
    std::string HostRecordWorking::*working;
    std::size_t offset, width;
    const char* text;
};

// The gaps between these offsets, at 160, 184, 206 and 208, belong to the integers below. The
// texts all differ, so two swapped fields show up, and "COM12" and the text13 value fill their
// widths to the last byte.
const TextField kTextFields[] = {
    {&HostRecord::functionCode, &HostRecordWorking::functionCode, 0, 20, "ACI"},
    {&HostRecord::frequency, &HostRecordWorking::frequency, 20, 20, "1.0000kHz"},
    {&HostRecord::nominal, &HostRecordWorking::nominal, 40, 20, "100.000mV"},
    {&HostRecord::range, &HostRecordWorking::range, 60, 20, "1.00000V"},
    {&HostRecord::text5, &HostRecordWorking::text5, 80, 20, "five"},
    {&HostRecord::text6, &HostRecordWorking::text6, 100, 20, "six"},
    {&HostRecord::text7, &HostRecordWorking::text7, 120, 20, "seven"},
    {&HostRecord::reading, &HostRecordWorking::reading, 140, 20, "100.012mV"},
    {&HostRecord::mode, &HostRecordWorking::mode, 162, 2, "B"},
    {&HostRecord::resultText, &HostRecordWorking::resultText, 164, 20, "10.023mH"},
    {&HostRecord::text13, &HostRecordWorking::text13, 186, 20, "thirteen exactly 20c"},
    {&HostRecord::serialPort, &HostRecordWorking::serialPort, 210, 5, "COM12"},
    {&HostRecord::FactorFileStem1, &HostRecordWorking::FactorFileStem1, 215, 15, "E367-0042"},
    {&HostRecord::FactorFileStem2, &HostRecordWorking::FactorFileStem2, 230, 15, "2024-05-01"},
};

// The record holds the value in 16 bits as the file does, while the working copy is a plain int,
// so negative values must keep their sign when widened.
struct IntegerField {
    std::int16_t HostRecord::*field;
    int HostRecordWorking::*working;
    std::size_t offset;
    std::int16_t value;
    const char* bytes;
};

// Bytes are stored low first: 258 is 0x0102 and lies in the file as 02 01, which a swapped order
// would turn into 513. Some of the byte strings contain a zero, so they must be compared with an
// explicit length of 2.
const IntegerField kIntegerFields[] = {
    {&HostRecord::percentOfSpec, &HostRecordWorking::percentOfSpec, 160, 258, "\x02\x01"},
    {&HostRecord::rerunCountIn, &HostRecordWorking::rerunCountIn, 184, -32768, "\x00\x80"},
    {&HostRecord::restartFlag, &HostRecordWorking::restartFlag, 206, -1, "\xFF\xFF"},
    {&HostRecord::rerunCountOut, &HostRecordWorking::rerunCountOut, 208, 3, "\x03\x00"},
};

TEST_F(HostRecordFile, EveryFieldLiesAtItsOffsetBothWays) {
    // The stems start at 215 and 230, past the end of the standard record, so they reach the file
    // only with this longer length.
    file_.length = RecordFile::kWithFactorStems;
    HostRecord out;
    for (const auto& f : kTextFields)
        out.*f.field = f.text;
    for (const auto& f : kIntegerFields)
        out.*f.field = f.value;
    writeHostRecord(out, file_);

    const std::string bytes = fileBytes();
    ASSERT_EQ(bytes.size(), 245u);
    for (const auto& f : kTextFields)
        EXPECT_EQ(bytes.substr(f.offset, f.width), padded(f.text, f.width)) << f.text;
    for (const auto& f : kIntegerFields)
        EXPECT_EQ(bytes.substr(f.offset, 2), std::string(f.bytes, 2)) << f.offset;

    HostRecord in;
    readHostRecord(in, file_);
    for (const auto& f : kTextFields) {
        // text13 is the one text whose working copy keeps its full width; the others come back
        // without their padding.
        const std::string expected =
            f.field == &HostRecord::text13 ? padded(f.text, f.width) : f.text;
        EXPECT_EQ(in.working.*f.working, expected) << f.text;
        EXPECT_EQ((in.*f.field).bytes(), padded(f.text, f.width)) << f.text;
    }
    for (const auto& f : kIntegerFields) {
        EXPECT_EQ(in.*f.field, f.value) << f.offset;
        EXPECT_EQ(in.working.*f.working, f.value) << f.offset;
    }
    // None of these texts has leading blanks for the read to strip, so reading and writing back
    // must reproduce the file byte for byte.
    writeHostRecord(in, file_);
    EXPECT_EQ(fileBytes(), bytes);
}

TEST_F(HostRecordFile, TextsAreStrippedExceptText13) {
    // Blanks go from both ends on reading, and the stripped text is what the record field holds
    // too. A read followed by a write therefore moves leading blanks to the end: " COM1" comes
    // back as "COM1 ".
    std::string image = blankImage(215);
    image.replace(40, 20, padded("   100.000mV", 20));
    image.replace(162, 2, " b");
    image.replace(186, 20, padded("  keep  me", 20));
    image.replace(210, 5, " COM1");
    image.replace(80, 20, std::string(20, '\0')); // zero bytes are data, not blanks
    writeBytes(image);

    HostRecord record;
    readHostRecord(record, file_);
    EXPECT_EQ(record.working.nominal, "100.000mV");
    EXPECT_EQ(record.working.serialPort, "COM1");
    EXPECT_EQ(record.working.mode, "b");
    EXPECT_EQ(record.working.text13, padded("  keep  me", 20));
    EXPECT_EQ(record.working.text5, std::string(20, '\0'));
    EXPECT_EQ(record.serialPort.bytes(), "COM1 ");

    writeHostRecord(record, file_);
    const std::string bytes = fileBytes();
    EXPECT_EQ(bytes.substr(40, 20), padded("100.000mV", 20));
    EXPECT_EQ(bytes.substr(162, 2), "b ");
    EXPECT_EQ(bytes.substr(186, 20), padded("  keep  me", 20));
    EXPECT_EQ(bytes.substr(210, 5), "COM1 ");
    EXPECT_EQ(bytes.substr(80, 20), std::string(20, '\0'));
}

TEST_F(HostRecordFile, WorkingCopiesAreWhatLogicChangesAndFieldsAreWhatIsWritten) {
    HostRecord record;
    record.frequency = "1kHz";
    writeHostRecord(record, file_);
    readHostRecord(record, file_);
    // The write takes the field, not the working copy: the file keeps "1kHz", and the second read
    // sets the working copy back to it. restartFlag is set on the field itself and so survives.
    record.working.frequency = "1.0012kHz";
    record.restartFlag = -1;
    writeHostRecord(record, file_);
    readHostRecord(record, file_);
    EXPECT_EQ(record.working.frequency, "1kHz");
    EXPECT_EQ(record.restartFlag, -1);
}

TEST_F(HostRecordFile, MissingFileIsCreatedAndReadsEmpty) {
    HostRecord record;
    // Old values are put in first to show that a read clears the record even when the file has
    // nothing to give.
    record.nominal = "left over";
    record.restartFlag = -1;
    readHostRecord(record, file_);
    ASSERT_TRUE(fs::exists(file_.path));
    EXPECT_EQ(fs::file_size(file_.path), 0u);
    EXPECT_EQ(record.working.nominal, "");
    EXPECT_EQ(record.working.mode, "");
    EXPECT_EQ(record.working.serialPort, "");
    EXPECT_EQ(record.working.text13, std::string(20, ' '));
    EXPECT_EQ(record.restartFlag, 0);
    EXPECT_EQ(record.working.percentOfSpec, 0);

    // Writing the emptied record brings the file from 0 bytes to the full standard 215, blanks for
    // texts and zero bytes for integers.
    writeHostRecord(record, file_);
    EXPECT_EQ(fileBytes(), blankImage(215));
}

TEST_F(HostRecordFile, ShortFileGivesWhatItHoldsAndTheRestReadsBlank) {
    // Function code, frequency, half of the nominal, and then up to the low
    // byte of percentOfSpec.
    std::string image = blankImage(215);
    image.replace(0, 20, padded("ACV", 20));
    image.replace(40, 20, padded(" 100.0", 20));
    image[160] = '\x05';
    image[161] = '\x01';
    // The cut falls inside percentOfSpec. Both bytes together would be 0x0105, or 261; with only
    // the low byte present the missing one counts as zero and the value is 5.
    writeBytes(image.substr(0, 161));

    HostRecord record;
    readHostRecord(record, file_);
    EXPECT_EQ(record.working.functionCode, "ACV");
    EXPECT_EQ(record.working.nominal, "100.0");
    EXPECT_EQ(record.percentOfSpec, 5);
    EXPECT_EQ(record.working.mode, "");
    EXPECT_EQ(record.working.serialPort, "");

    writeHostRecord(record, file_);
    std::string expected = blankImage(215);
    expected.replace(0, 20, padded("ACV", 20));
    // The nominal was read from " 100.0", so it is written back without its leading blank.
    expected.replace(40, 20, padded("100.0", 20));
    expected[160] = '\x05';
    EXPECT_EQ(fileBytes(), expected);
}

TEST_F(HostRecordFile, RecordLengthDecidesWhatIsReadAndWritten) {
    const struct {
        int length;
        const char* serialPort;
        const char* stem1;
    } cases[] = {
        {RecordFile::kWithoutPort, "", ""},
        {RecordFile::kStandard, "COM3", ""},
        {RecordFile::kWithFactorStems, "COM3", "STEM-A"},
    };
    for (const auto& c : cases) {
        // The image is longer than the longest record, so each length has bytes behind it that
        // must be left alone.
        std::string image = blankImage(300);
        image.replace(210, 5, "COM3 ");
        image.replace(215, 15, padded("STEM-A", 15));
        image.replace(230, 15, padded("STEM-B", 15));
        image.replace(245, 55, std::string(55, 'x'));
        writeBytes(image);

        file_.length = c.length;
        HostRecord record;
        readHostRecord(record, file_);
        EXPECT_EQ(record.working.serialPort, c.serialPort) << c.length;
        EXPECT_EQ(record.working.FactorFileStem1, c.stem1) << c.length;

        // Change everything the length covers; what lies past it stays.
        record.serialPort = "COM9";
        // The stems are set for every length, even where they aren't covered; the comparison of
        // the tail below then proves that they stay out of the file.
        record.FactorFileStem1 = "NEW";
        record.FactorFileStem2 = "NEW";
        record.restartFlag = -1;
        writeHostRecord(record, file_);
        const std::string bytes = fileBytes();
        // The write has to change the record in place: truncating the file to the record's length
        // would lose the tail.
        ASSERT_EQ(bytes.size(), 300u) << c.length;
        const auto length = static_cast<std::size_t>(c.length);
        EXPECT_EQ(bytes.substr(206, 2), "\xFF\xFF") << c.length;
        EXPECT_EQ(bytes.substr(length), image.substr(length)) << c.length;
        if (length > 210) {
            EXPECT_EQ(bytes.substr(210, 5), "COM9 ");
        }
        if (length > 215) {
            EXPECT_EQ(bytes.substr(215, 30), padded("NEW", 15) + padded("NEW", 15));
        }
    }
}

// A folder, a FIFO nobody writes or reads and devices (through a link, too;
// FIFOs and links where the system has them for a test): the read passes over
// at once with nothing read, the write is refused, and each stays as it was.
TEST_F(HostRecordFile, UnusablePathsArePassedOver) {
    const std::string fifo = (directory_ / "fifo.dat").string();
    std::vector<std::string> paths = {directory_.string(), kNullDevice};
    if (kPosix) {
        ASSERT_TRUE(makeFifo(fifo));
        fs::create_symlink(kNullDevice, directory_ / "null.dat");
        paths.insert(paths.end(), {fifo, (directory_ / "null.dat").string()});
    }
    for (const std::string& path : paths) {
        HostRecord record;
        // A value is set first so that the blank nominal after the read shows the record was
        // cleared, not merely left untouched.
        record.nominal = "1V";
        const RecordFile file{path, RecordFile::kStandard};
        EXPECT_NO_THROW(readHostRecord(record, file));
        EXPECT_EQ(record.working.nominal, "") << path;
        EXPECT_EQ(record.nominal.bytes(), std::string(20, ' ')) << path;
        record.nominal = "1V";
        const RecordWriteResult result = writeHostRecord(record, file);
        EXPECT_FALSE(result.written) << path;
        EXPECT_EQ(result.reason, kNotRegularFile) << path;
    }
    EXPECT_TRUE(fs::is_directory(directory_));
    if (kPosix) {
        EXPECT_TRUE(fs::is_fifo(fifo));
        // The null device must still be a device: a write that replaced the path with a new file
        // would show here.
        EXPECT_TRUE(fs::is_character_file(kNullDevice));
    }

    HostRecord record;
    // With its folder missing, the file can't be created by the read, which still must not throw.
    // The write reports the system's own reason and creates no folder.
    RecordFile nowhere{(directory_ / "missing" / "ExtCtrl.dat").string(), RecordFile::kStandard};
    EXPECT_NO_THROW(readHostRecord(record, nowhere));
    const RecordWriteResult missingFolder = writeHostRecord(record, nowhere);
    EXPECT_FALSE(missingFolder.written);
    EXPECT_EQ(missingFolder.reason, systemReason(ENOENT, kWinPathNotFound));
    EXPECT_FALSE(fs::exists(nowhere.path));

    RecordFile empty{"", RecordFile::kStandard};
    EXPECT_NO_THROW(readHostRecord(record, empty));
    EXPECT_FALSE(writeHostRecord(record, empty).written);
}

TEST_F(HostRecordFile, ReadOnlyFileIsStillRead) {
    std::string image = blankImage(215);
    image.replace(40, 20, padded("5mA", 20));
    writeBytes(image);
    // The write right is taken from everyone, the owner included, while the read right stays.
    fs::permissions(file_.path,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    HostRecord record;
    readHostRecord(record, file_);
    EXPECT_EQ(record.working.nominal, "5mA");
    record.nominal = "changed";
    const std::optional<RecordWriteResult> result = writeAsUnprivileged(record);
    // The reading half has been checked by now, so only the refusal of the write goes untested
    // when the test is skipped.
    if (!result) GTEST_SKIP() << "no user here is refused the read-only file";
    EXPECT_FALSE(result->written);
    EXPECT_EQ(result->reason, systemReason(EACCES, kWinAccessDenied));
    EXPECT_EQ(fileBytes(), image);
}

TEST(FixedText, KeepsItsWidthWhateverIsAssigned) {
    FixedText text(5);
    EXPECT_EQ(text.bytes(), "     ");
    text = "COM1";
    EXPECT_EQ(text.bytes(), "COM1 ");
    text = "COM12345";
    EXPECT_EQ(text.bytes(), "COM12");
    text = "";
    EXPECT_EQ(text.bytes(), "     ");
    // The explicit length carries the zero byte into the text; as a plain C string it would end
    // after "A". The three bytes are then padded with two blanks.
    text = std::string_view("A\0B", 3);
    EXPECT_EQ(text.bytes(), std::string("A\0B  ", 5));
}

// Each field must start where the one before it ends, which rules out gaps and overlaps. The
// widths add up to 245: ten texts of 20, a 2, a 5, two of 15 and four integers of 2.
TEST(HostRecordFields, FollowOneAnotherAndMatchTheirMembers) {
    const HostRecord record;
    std::size_t next = 0;
    for (const HostRecordField& field : hostRecordFields()) {
        EXPECT_EQ(field.offset, next) << field.name;
        // The text member is looked at only for a text field; an integer field has a fixed width
        // of two bytes.
        EXPECT_EQ(field.width, field.isInteger() ? 2u : (record.*field.text).width()) << field.name;
        next = field.offset + field.width;
    }
    EXPECT_EQ(next, static_cast<std::size_t>(RecordFile::kWithFactorStems));
    EXPECT_EQ(hostRecordFields().size(), 18u);
}

TEST_F(HostRecordFile, DefaultFileIsExtCtrlDatInTheCurrentDirectory) {
    const fs::path before = fs::current_path();
    // The current directory belongs to the whole process, so it is put back before the test ends:
    // later tests may use relative paths, and Windows won't remove a folder that is still current.
    // The checks in between are EXPECTs, which don't leave the test early.
    fs::current_path(directory_);
    EXPECT_EQ(fs::path(currentDirectoryRecordPath()), directory_ / "ExtCtrl.dat");
    HostRecord record;
    readHostRecord(record);
    writeHostRecord(record);
    fs::current_path(before);
    // file_.path names the same file by its full path, so finding 215 bytes there shows where the
    // calls without a file argument wrote, and at which length.
    EXPECT_EQ(fileBytes().size(), 215u);
}

} // namespace
} // namespace caltrim
