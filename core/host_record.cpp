#include "core/host_record.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/text_util.h"

namespace caltrim {
namespace {

constexpr char kBlank = ' ';

// Record 1 as bytes: every field at its file offset. Positions the file did
// not supply read as blanks in text fields and as zero bytes in integers.
class RecordImage {
public:
    explicit RecordImage(std::size_t length)
        : bytes_(std::max<std::size_t>(length, kFullLength), kBlank) {}

    std::vector<char>& bytes() { return bytes_; }
    const std::vector<char>& bytes() const { return bytes_; }

    std::string text(std::size_t offset, std::size_t width) const {
        return std::string(bytes_.data() + offset, width);
    }
    void setText(std::size_t offset, const FixedText& field) {
        std::copy(field.bytes().begin(), field.bytes().end(),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    std::int16_t integer(std::size_t offset, std::size_t present) const {
        const auto byteAt = [&](std::size_t i) -> unsigned {
            return offset + i < present ? static_cast<unsigned char>(bytes_[offset + i]) : 0u;
        };
        const unsigned raw = byteAt(0) | (byteAt(1) << 8);
        return static_cast<std::int16_t>(raw >= 0x8000u ? static_cast<int>(raw) - 0x10000
                                                        : static_cast<int>(raw));
    }
    void setInteger(std::size_t offset, std::int16_t value) {
        const auto raw = static_cast<std::uint16_t>(value);
        bytes_[offset] = static_cast<char>(raw & 0xFFu);
        bytes_[offset + 1] = static_cast<char>(raw >> 8);
    }

    static constexpr std::size_t kFullLength = RecordFile::kWithFactorStems;

private:
    std::vector<char> bytes_;
};

std::size_t recordLength(const RecordFile& file) {
    return file.length > 0 ? static_cast<std::size_t>(file.length) : 0;
}

// Opens the record file for reading and writing as the programs always have:
// created empty when missing, never truncated. A file that cannot be opened
// for writing is still opened for reading.
std::fstream openRecordFile(const std::string& path, bool forWriting) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) {
        std::ofstream create(path, std::ios::binary | std::ios::app);
    }
    std::fstream stream(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!stream.is_open() && !forWriting) stream.open(path, std::ios::binary | std::ios::in);
    return stream;
}

// A text field as read: stripped of blanks at both ends, the stripped text
// stored back (left-aligned again) and kept as the working copy.
void takeText(const RecordImage& image, std::size_t offset, FixedText& field,
              std::string& working) {
    working = trimBlanks(image.text(offset, field.width()));
    field.assign(working);
}

} // namespace

void FixedText::assign(std::string_view text) {
    const std::size_t n = std::min(text.size(), bytes_.size());
    std::copy_n(text.begin(), n, bytes_.begin());
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(n), bytes_.end(), ' ');
}

std::string currentDirectoryRecordPath() {
    std::error_code ec;
    const auto directory = std::filesystem::current_path(ec);
    if (ec) return "ExtCtrl.dat";
    return (directory / "ExtCtrl.dat").string();
}

void readHostRecord(HostRecord& record, const RecordFile& file) {
    try {
        record = HostRecord{};
        const std::size_t length = recordLength(file);
        RecordImage image(length);
        std::size_t present = 0;
        {
            std::fstream stream = openRecordFile(file.path, false);
            if (stream.is_open() && length > 0) {
                stream.read(image.bytes().data(), static_cast<std::streamsize>(length));
                present = static_cast<std::size_t>(std::max<std::streamsize>(stream.gcount(), 0));
            }
        }
        // What lies past the end of the file or the record was never read.
        std::fill(image.bytes().begin() + static_cast<std::ptrdiff_t>(present), image.bytes().end(),
                  kBlank);

        HostRecordWorking& w = record.working;
        takeText(image, 0, record.functionCode, w.functionCode);
        takeText(image, 20, record.frequency, w.frequency);
        takeText(image, 40, record.nominal, w.nominal);
        takeText(image, 60, record.range, w.range);
        takeText(image, 80, record.text5, w.text5);
        takeText(image, 100, record.text6, w.text6);
        takeText(image, 120, record.text7, w.text7);
        takeText(image, 140, record.reading, w.reading);
        record.percentOfSpec = image.integer(160, present);
        takeText(image, 162, record.mode, w.mode);
        takeText(image, 164, record.resultText, w.resultText);
        record.rerunCountIn = image.integer(184, present);
        w.text13 = image.text(186, record.text13.width());
        record.text13.assign(w.text13);
        record.restartFlag = image.integer(206, present);
        record.rerunCountOut = image.integer(208, present);
        if (length > 210) takeText(image, 210, record.serialPort, w.serialPort);
        if (length > 215) {
            takeText(image, 215, record.FactorFileStem1, w.FactorFileStem1);
            takeText(image, 230, record.FactorFileStem2, w.FactorFileStem2);
        }
        w.percentOfSpec = record.percentOfSpec;
        w.rerunCountIn = record.rerunCountIn;
        w.restartFlag = record.restartFlag;
        w.rerunCountOut = record.rerunCountOut;
    } catch (const std::exception&) {
        // Passed over: the run goes on with what could be read.
    }
}

RecordWriteResult writeHostRecord(const HostRecord& record, const RecordFile& file) {
    const auto failed = [](const char* fallback) {
        const int error = errno;
        return RecordWriteResult{false, error != 0 ? std::strerror(error) : fallback};
    };
    try {
        const std::size_t length = recordLength(file);
        RecordImage image(length);
        image.setText(0, record.functionCode);
        image.setText(20, record.frequency);
        image.setText(40, record.nominal);
        image.setText(60, record.range);
        image.setText(80, record.text5);
        image.setText(100, record.text6);
        image.setText(120, record.text7);
        image.setText(140, record.reading);
        image.setInteger(160, record.percentOfSpec);
        image.setText(162, record.mode);
        image.setText(164, record.resultText);
        image.setInteger(184, record.rerunCountIn);
        image.setText(186, record.text13);
        image.setInteger(206, record.restartFlag);
        image.setInteger(208, record.rerunCountOut);
        image.setText(210, record.serialPort);
        image.setText(215, record.FactorFileStem1);
        image.setText(230, record.FactorFileStem2);

        errno = 0;
        std::fstream stream = openRecordFile(file.path, true);
        if (!stream.is_open()) return failed("The file cannot be opened for writing");
        if (length == 0) return {};
        errno = 0;
        stream.seekp(0);
        stream.write(image.bytes().data(), static_cast<std::streamsize>(length));
        stream.flush();
        if (!stream) return failed("The file cannot be written");
        stream.close();
        if (!stream) return failed("The file cannot be closed");
        return {};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

} // namespace caltrim
