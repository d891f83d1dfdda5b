// SPDX-License-Identifier: GPL-3.0-or-later
// The host exchange record, record 1 of ExtCtrl.dat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace caltrim {

// A fixed-width text field: always exactly width() bytes, blank padded on the
// right; assigning a longer text keeps its first width() bytes.
class FixedText {
public:
    explicit FixedText(std::size_t width) : bytes_(width, ' ') {}
    void assign(std::string_view text);
    FixedText& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    const std::string& bytes() const { return bytes_; }
    std::size_t width() const { return bytes_.size(); }

private:
    std::string bytes_;
};

// Plain working copies that the program's logic reads and may change without
// touching the fixed-width fields.
struct HostRecordWorking {
    std::string functionCode, frequency, nominal, range, text5, text6, text7, reading;
    int percentOfSpec = 0;
    std::string mode, resultText;
    int rerunCountIn = 0;
    std::string text13;
    int restartFlag = 0, rerunCountOut = 0;
    std::string serialPort, FactorFileStem1, FactorFileStem2;
};

struct HostRecord {
    FixedText functionCode{20}, frequency{20}, nominal{20}, range{20};
    FixedText text5{20}, text6{20}, text7{20}, reading{20};
    std::int16_t percentOfSpec = 0;
    FixedText mode{2}, resultText{20};
    std::int16_t rerunCountIn = 0;
    FixedText text13{20};
    std::int16_t restartFlag = 0, rerunCountOut = 0;
    FixedText serialPort{5};
    FixedText FactorFileStem1{15}, FactorFileStem2{15}; // 245-byte record only
    HostRecordWorking working;
};

// One field of the record: its name, where it lies in record 1, its width
// and the members that hold it (`text` for text fields, `integer` for the
// int16 fields; `working...` the matching working copy).
struct HostRecordField {
    std::string_view name;
    std::size_t offset = 0;
    std::size_t width = 0;
    FixedText HostRecord::*text = nullptr;
    std::string HostRecordWorking::*workingText = nullptr;
    std::int16_t HostRecord::*integer = nullptr;
    int HostRecordWorking::*workingInteger = nullptr;
    bool keepsBlanks = false; // read as it stands, padding included (text13)

    bool isInteger() const { return integer != nullptr; }
};

// Every field in file order, the two factor-file stems of the 245-byte
// record last. The fields follow one another with no gap.
std::span<const HostRecordField> hostRecordFields();

// Where the record lives and how long it is for this program.
struct RecordFile {
    static constexpr int kStandard = 215;        // the usual record
    static constexpr int kWithoutPort = 210;     // no serialPort field
    static constexpr int kWithFactorStems = 245; // two 15-character stems
    std::string path = "ExtCtrl.dat";
    int length = kStandard;
};

// "ExtCtrl.dat" in the current directory, named by the directory's path.
std::string currentDirectoryRecordPath();

// Fill `record` (fixed fields and working copies) from record 1 of the file.
// Text fields other than text13 are stripped of blanks at both ends and
// stored back left-aligned; text13 is kept as read, padding included;
// integers are little-endian int16. Fields past file.length are not read
// (serialPort at 210, the stems at 245). Every failure is passed over: a
// missing file is created empty, a read-only file is still read. A file
// shorter than the record gives what it holds: the missing bytes count as
// blanks in text fields (so those fields read empty and are written back as
// blanks) and as zero bytes in integers. Never throws.
void readHostRecord(HostRecord& record, const RecordFile& file = {});
// The outcome of writing the record back.
struct RecordWriteResult {
    bool written = true;
    // The system's reason when it was not written.
    std::string reason;
};

// Write the record's fixed-width fields as record 1 (exactly file.length bytes
// at offset 0, bytes past it left alone, the file never truncated; a missing
// file is created). A file that cannot be opened or written is left as it is
// and the result says why. Never throws.
RecordWriteResult writeHostRecord(const HostRecord& record, const RecordFile& file = {});

} // namespace caltrim
