// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/host_record.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <vector>

#include "core/text_util.h"
#include "system/regular_file.h"
#include "system/system_text.h"

namespace caltrim {
namespace {

// Pads what no file byte supplied, so a missing text field trims down to an empty string.
constexpr char kBlank = ' ';

// Record 1 as bytes: every field at its file offset. Positions the file did
// not supply read as blanks in text fields and as zero bytes in integers.
class RecordImage {
public:
    // The buffer holds at least 245 bytes even for a 210- or 215-byte record, so every field in
    // the table can be stored without a bounds check; writeHostRecord sends only the leading part
    // to the file.
    explicit RecordImage(std::size_t length)
        : bytes_(std::max<std::size_t>(length, kFullLength), kBlank) {}

    std::vector<char>& bytes() { return bytes_; }
    const std::vector<char>& bytes() const { return bytes_; }

    std::string text(std::size_t offset, std::size_t width) const {
        return std::string(bytes_.data() + offset, width);
    }
    // Copies the field's own width, so that width must agree with the one in kFields, or the copy
    // would run into the next field.
    void setText(std::size_t offset, const FixedText& field) {
        std::copy(field.bytes().begin(), field.bytes().end(),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    std::int16_t integer(std::size_t offset, std::size_t present) const {
        // A byte at or past `present` counts as 0 because the buffer holds a blank there: two
        // blanks would read as 0x2020, which is 8224. The cast to unsigned char keeps bytes from
        // 0x80 up from turning negative where char is signed.
        const auto byteAt = [&](std::size_t i) -> unsigned {
            return offset + i < present ? static_cast<unsigned char>(bytes_[offset + i]) : 0u;
        };
        const unsigned raw = byteAt(0) | (byteAt(1) << 8);
        // Maps the upper half of the 16-bit range to negative numbers: bytes FE FF give 65534, and
        // 65534 - 65536 is -2.
        return static_cast<std::int16_t>(raw >= 0x8000u ? static_cast<int>(raw) - 0x10000
                                                        : static_cast<int>(raw));
    }
    void setInteger(std::size_t offset, std::int16_t value) {
        // The unsigned copy makes the shift and mask well defined for negative values: -2 becomes
        // 0xFFFE, stored as FE then FF.
        const auto raw = static_cast<std::uint16_t>(value);
        bytes_[offset] = static_cast<char>(raw & 0xFFu);
        bytes_[offset + 1] = static_cast<char>(raw >> 8);
    }

    static constexpr std::size_t kFullLength = RecordFile::kWithFactorStems;

private:
    std::vector<char> bytes_;
};

std::size_t recordLength(const RecordFile& file) {
    // A negative length would turn into a huge size_t, so it counts as 0: nothing is then read or
    // written.
    return file.length > 0 ? static_cast<std::size_t>(file.length) : 0;
}

// Opens the record file for reading and writing as the programs always have:
// created empty when missing, never truncated. A file that cannot be opened
// for writing is still opened for reading. Only a regular file is opened.
RegularFile openRecordFile(const std::string& path, bool forWriting) {
    RegularFile file = RegularFile::open(path, RegularFile::Mode::ReadWriteCreate);
    // Only a reader falls back to read-only access. A writer gets the first failed open back, so
    // its reason is still there for writeHostRecord to report.
    if (!file.isOpen() && !forWriting && file.reason() != kNotRegularFile)
        file = RegularFile::open(path, RegularFile::Mode::Read);
    return file;
}

// Reads up to `size` bytes from the start of the file: how many were read.
std::size_t readStart(RegularFile& file, char* buffer, std::size_t size) {
    std::size_t present = 0;
    // One read may return fewer bytes than asked for, so it repeats until the buffer is full. End
    // of file and a read error both stop it, and the bytes gained so far still count.
    while (present < size) {
        const long long got = file.read(buffer + present, size - present);
        if (got <= 0) break;
        present += static_cast<std::size_t>(got);
    }
    return present;
}

// A text field as read: stripped of blanks at both ends, the stripped text
// stored back (left-aligned again) and kept as the working copy.
void takeText(const RecordImage& image, std::size_t offset, FixedText& field,
              std::string& working) {
    // A field holding "  10 V" gives the working copy "10 V" and a fixed field of "10 V" plus 16
    // blanks, so writing the record back moves the text to the left edge.
    working = trimBlanks(image.text(offset, field.width()));
    field.assign(working);
}

using R = HostRecord;
using W = HostRecordWorking;

constexpr HostRecordField textField(std::string_view name, std::size_t offset, std::size_t width,
                                    FixedText R::*text, std::string W::*working,
                                    bool keepsBlanks = false) {
    // The null integer members make isInteger() false, which is how the read and write loops pick
    // the text members.
    return {name, offset, width, text, working, nullptr, nullptr, keepsBlanks};
}
constexpr HostRecordField integerField(std::string_view name, std::size_t offset,
                                       std::int16_t R::*integer, int W::*working) {
    return {name, offset, 2, nullptr, nullptr, integer, working, false};
}

// Drives both reading and writing. Each offset is the previous offset plus its width (160 + 2 =
// 162), and the last field ends at 230 + 15 = 245, the image's minimum size; a changed width
// shifts every later offset.
const HostRecordField kFields[] = {
    textField("functionCode", 0, 20, &R::functionCode, &W::functionCode),
    textField("frequency", 20, 20, &R::frequency, &W::frequency),
    textField("nominal", 40, 20, &R::nominal, &W::nominal),
    textField("range", 60, 20, &R::range, &W::range),
    textField("text5", 80, 20, &R::text5, &W::text5),
    textField("text6", 100, 20, &R::text6, &W::text6),
    textField("text7", 120, 20, &R::text7, &W::text7),
    textField("reading", 140, 20, &R::reading, &W::reading),
    integerField("percentOfSpec", 160, &R::percentOfSpec, &W::percentOfSpec),
    textField("mode", 162, 2, &R::mode, &W::mode),
    textField("resultText", 164, 20, &R::resultText, &W::resultText),
    integerField("rerunCountIn", 184, &R::rerunCountIn, &W::rerunCountIn),
    textField("text13", 186, 20, &R::text13, &W::text13, true),
    integerField("restartFlag", 206, &R::restartFlag, &W::restartFlag),
    integerField("rerunCountOut", 208, &R::rerunCountOut, &W::rerunCountOut),
    textField("serialPort", 210, 5, &R::serialPort, &W::serialPort),
    textField("FactorFileStem1", 215, 15, &R::FactorFileStem1, &W::FactorFileStem1),
    textField("FactorFileStem2", 230, 15, &R::FactorFileStem2, &W::FactorFileStem2),
};

} // namespace

std::span<const HostRecordField> hostRecordFields() {
    return kFields;
}

void FixedText::assign(std::string_view text) {
    const std::size_t n = std::min(text.size(), bytes_.size());
    std::copy_n(text.begin(), n, bytes_.begin());
    // Blanks out the rest, so a shorter text leaves no tail of the earlier one and the width stays
    // fixed.
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(n), bytes_.end(), ' ');
}

std::string currentDirectoryRecordPath() {
    // With the error code, a failed lookup is reported here instead of thrown, and the bare file
    // name serves instead.
    std::error_code ec;
    const auto directory = std::filesystem::current_path(ec);
    if (ec) return "ExtCtrl.dat";
    return utf8FromPath(directory / "ExtCtrl.dat");
}

void readHostRecord(HostRecord& record, const RecordFile& file) {
    try {
        // Clears fields and working copies first, so nothing from an earlier read survives a
        // failure.
        record = HostRecord{};
        const std::size_t length = recordLength(file);
        RecordImage image(length);
        std::size_t present = 0;
        {
            RegularFile stream = openRecordFile(file.path, false);
            if (stream.isOpen()) present = readStart(stream, image.bytes().data(), length);
        }
        // What lies past the end of the file or the record was never read.
        std::fill(image.bytes().begin() + static_cast<std::ptrdiff_t>(present), image.bytes().end(),
                  kBlank);

        for (const HostRecordField& field : hostRecordFields()) {
            // Skipped fields keep their blank defaults: a length of 210 leaves out serialPort and
            // both stems, 215 only the stems.
            if (field.offset >= length) continue; // past this program's record
            if (field.isInteger()) {
                record.*field.integer = image.integer(field.offset, present);
                record.working.*field.workingInteger = record.*field.integer;
            } else if (field.keepsBlanks) {
                record.working.*field.workingText = image.text(field.offset, field.width);
                (record.*field.text).assign(record.working.*field.workingText);
            } else {
                takeText(image, field.offset, record.*field.text,
                         record.working.*field.workingText);
            }
        }
    } catch (const std::exception&) {
        // Passed over: the run goes on with what could be read.
    }
}

RecordWriteResult writeHostRecord(const HostRecord& record, const RecordFile& file) {
    try {
        const std::size_t length = recordLength(file);
        RecordImage image(length);
        // Takes the fixed fields only; a change made just in `record.working` does not reach the
        // file. Fields past `length` are stored in the image too but cut off at the write.
        for (const HostRecordField& field : hostRecordFields()) {
            if (field.isInteger()) {
                image.setInteger(field.offset, record.*field.integer);
            } else {
                image.setText(field.offset, record.*field.text);
            }
        }

        RegularFile stream = openRecordFile(file.path, true);
        if (!stream.isOpen()) return {false, stream.reason()};
        // With no record length the file is still opened, or created, and the result counts as
        // written.
        if (length == 0) return {};
        if (!stream.writeAll(std::string_view(image.bytes().data(), length)))
            return {false, stream.reason()};
        // A failed close also counts as a record not written.
        if (!stream.close()) return {false, stream.reason()};
        return {};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

} // namespace caltrim
