// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/extctrl/record_tool.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <limits>
#include <ostream>

#include "core/host_record.h"
#include "system/system_text.h"
#include "system/text_encoding.h"

namespace caltrim::extctrl {
namespace {

namespace fs = std::filesystem;

// Turns command arguments into reads and writes of fixed-layout record files, and reports what
// such a file holds. One table maps programs to record lengths, while the field table from
// hostRecordFields() supplies the offsets, widths and member pointers that checking, printing and
// comparing share. Both writers pass each FIELD=VALUE through checkAssignment before touching the
// file, then apply it with assign and write through the core. To report a program's changes, take
// recordBytes before the run and pass the result to printHandedBack afterwards.
struct ProgramRecord {
    std::string_view name;
    int length;
};

// Every program of the suite and the length of its record.
constexpr ProgramRecord kPrograms[] = {
    {"trim-ac3", 215},      {"trim-ac", 215},     {"trim-acx", 215},     {"trim-dc", 215},
    {"trim-osclevel", 215}, {"trim-oscref", 215}, {"trim-ohmsyn", 215},  {"trim-watt", 215},
    {"trim-2t", 215},       {"trim-2t-b", 215},   {"trim-2t-a", 210},    {"trim-4t", 215},
    {"trim-farad", 215},    {"trim-henry", 215},  {"trim-thermo", 215},  {"trim-keyin", 215},
    {"factorpeek", 215},    {"ietrim", 245},      {"ietrim-keyin", 210}, {"iepeek", 215},
    {"gpibmeter", 215},
};

// Keep these in ascending order: showRecord walks the list and keeps the last length that fits the
// file.
constexpr int kLengths[] = {RecordFile::kWithoutPort, RecordFile::kStandard,
                            RecordFile::kWithFactorStems};

bool isKnownLength(std::uintmax_t size) {
    return std::find(std::begin(kLengths), std::end(kLengths), static_cast<int>(size)) !=
           std::end(kLengths);
}

// The program list comes from the table, so 210 gives "210-byte record (trim-2t-a, ietrim-keyin)".
// The standard length has a fixed text because its list would be too long for a message.
std::string describeLength(int length) {
    if (length == RecordFile::kStandard) return "215-byte record (most programs)";
    return std::to_string(length) + "-byte record (" + programsWithLength(length) + ")";
}

} // namespace

std::string shown(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Plain char may be signed, which would make bytes from 0x80 up negative and send them
        // into the control character branch below.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            // High half first: byte 0x1B gives 1 and then B, printed as \x1B.
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            // Windows-1252 uses one byte per character, so converting byte by byte cannot split a
            // character.
            out += utf8FromWindows1252(std::string_view(&c, 1));
        }
    }
    return out + "\"";
}

namespace {

// Binary mode keeps line-ending translation from shifting the field offsets. A file that cannot be
// opened gives an empty string, the same as an empty file.
std::string fileBytes(const std::string& path) {
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The match is exact, including case. The pointer refers into the table itself, so it stays valid
// only as long as that table does.
const HostRecordField* fieldNamed(std::string_view name) {
    for (const HostRecordField& field : hostRecordFields()) {
        if (field.name == name) return &field;
    }
    return nullptr;
}

std::string fieldNames() {
    std::string names;
    for (const HostRecordField& field : hostRecordFields()) {
        names += (names.empty() ? "" : ", ") + std::string(field.name);
    }
    return names;
}

// A checked assignment: the field and what goes into it.
struct Assignment {
    // Decides which of the two values below counts: integer when field->isInteger(), otherwise
    // text. The other one keeps its default.
    const HostRecordField* field = nullptr;
    std::string text; // Windows-1252
    std::int16_t integer = 0;
};

// Checks one FIELD=VALUE; an empty result is a refusal already reported.
std::optional<Assignment> checkAssignment(const std::string& item, int length, std::ostream& err) {
    // Only the first '=' separates, so a value may contain more of them: "a=b=c" is field "a" with
    // value "b=c".
    const auto equals = item.find('=');
    if (equals == std::string::npos) {
        err << "extctrl: \"" << item << "\" is not FIELD=VALUE\n";
        return std::nullopt;
    }
    const std::string name = item.substr(0, equals);
    const std::string value = item.substr(equals + 1);
    Assignment a;
    a.field = fieldNamed(name);
    if (a.field == nullptr) {
        err << "extctrl: no field \"" << name << "\"; the fields are " << fieldNames() << "\n";
        return std::nullopt;
    }
    // The whole field must lie inside the record, so one that exists only in longer records is
    // refused here instead of being dropped on writing.
    if (a.field->offset + a.field->width > static_cast<std::size_t>(length)) {
        err << "extctrl: " << name << " is not part of the " << describeLength(length) << "\n";
        return std::nullopt;
    }
    if (a.field->isInteger()) {
        int number = 0;
        const char* first = value.data();
        const char* last = first + value.size();
        // std::from_chars does not accept a leading plus sign, so it is stepped over first.
        if (first != last && *first == '+') ++first;
        const auto [end, ec] = std::from_chars(first, last, number);
        // Parsing into an int lets 40000 be seen as too large before the cast to 16 bits could
        // wrap it. The comparison of end with last refuses trailing text such as "12x", and ec
        // catches input without digits or beyond int.
        if (value.empty() || ec != std::errc() || end != last ||
            number < std::numeric_limits<std::int16_t>::min() ||
            number > std::numeric_limits<std::int16_t>::max()) {
            err << "extctrl: " << name << " takes a whole number from -32768 to 32767, not \""
                << value << "\"\n";
            return std::nullopt;
        }
        a.integer = static_cast<std::int16_t>(number);
        return a;
    }
    a.text = windows1252FromUtf8(value);
    // Converting back exposes characters without a Windows-1252 code, since they do not return as
    // the same UTF-8.
    if (utf8FromWindows1252(a.text) != value) {
        err << "extctrl: " << name << " = \"" << value
            << "\" holds a character that a record cannot hold (Windows-1252)\n";
        return std::nullopt;
    }
    // Measured after conversion, so an "é" counts as one although it takes two bytes in UTF-8. An
    // empty text passes.
    if (a.text.size() > a.field->width) {
        err << "extctrl: " << name << " holds " << a.field->width << " characters; \"" << value
            << "\" has " << a.text.size() << "\n";
        return std::nullopt;
    }
    return a;
}

void assign(HostRecord& record, const Assignment& a) {
    if (a.field->isInteger()) {
        record.*a.field->integer = a.integer;
    } else {
        (record.*a.field->text).assign(a.text);
    }
}

} // namespace

std::optional<int> recordLengthFor(std::string_view name) {
    for (const ProgramRecord& program : kPrograms) {
        if (program.name == name) return program.length;
    }
    return std::nullopt;
}

std::string programsWithLength(int length) {
    std::string names;
    for (const ProgramRecord& program : kPrograms) {
        if (program.length == length)
            names += (names.empty() ? "" : ", ") + std::string(program.name);
    }
    return names;
}

int showRecord(const std::string& path, std::optional<int> length, std::ostream& out,
               std::ostream& err) {
    // The error_code overloads make a failed file query return false instead of throwing.
    std::error_code ec;
    if (!fs::is_regular_file(pathFromUtf8(path), ec)) {
        err << "extctrl: " << path
            << (fs::exists(pathFromUtf8(path), ec) ? " is not a file" : " does not exist") << "\n";
        return 1;
    }
    const std::string bytes = fileBytes(path);
    const std::size_t size = bytes.size();
    if (size == 0) {
        err << "extctrl: " << path << " is empty: not a record\n";
        return 1;
    }
    int result = 0;
    int expected = length.value_or(0);
    if (!length) {
        if (isKnownLength(size)) {
            expected = static_cast<int>(size);
        } else if (size < static_cast<std::size_t>(RecordFile::kWithoutPort)) {
            // Too short for any known layout, so the standard one is assumed and the check further
            // down reports the file as short.
            expected = RecordFile::kStandard;
        } else {
            for (const int known : kLengths) {
                // Ends with the longest layout that fits: 230 bytes gives 215, and 300 gives 245.
                // At least the shortest fits here, so expected never stays 0.
                if (static_cast<std::size_t>(known) <= size) expected = known;
            }
            // Beyond the longest layout this message is left out, and the oversized message below
            // covers the case alone.
            if (size < static_cast<std::size_t>(RecordFile::kWithFactorStems)) {
                err << "extctrl: " << path << " is " << size
                    << " bytes, which is no record length (210, 215 or 245); "
                    << "shown as the " << describeLength(expected) << "\n";
                result = 1;
            }
        }
    }
    const auto record = static_cast<std::size_t>(expected);
    if (size < record) {
        err << "extctrl: " << path << " is short: " << size << " bytes of the "
            << describeLength(expected) << "; the fields past byte " << size << " are missing\n";
        result = 1;
    } else if (size > record) {
        err << "extctrl: " << path << " is oversized: " << size << " bytes, the "
            << describeLength(expected) << " is the first " << expected << "\n";
        result = 1;
    }
    HostRecord values;
    readHostRecord(values, {path, expected});
    out << path << ": " << size << " bytes, read as the " << describeLength(expected) << "\n";
    for (const HostRecordField& field : hostRecordFields()) {
        // Stopping at the first field outside the record relies on the table being sorted by
        // offset.
        if (field.offset >= record) break;
        out << "  " << std::left << std::setw(16) << field.name << " ";
        // A field cut off partway by the end of the file counts as missing too, so no partly read
        // value is shown.
        if (field.offset + field.width > size) {
            out << "(missing)\n";
        } else if (field.isInteger()) {
            out << values.*field.integer << "\n";
        } else {
            out << shown(values.working.*field.workingText) << "\n";
        }
    }
    return result;
}

int setFields(const std::string& path, std::optional<int> length,
              const std::vector<std::string>& assignments, std::ostream& err) {
    std::error_code ec;
    const fs::path name = pathFromUtf8(path);
    const bool exists = fs::exists(name, ec);
    if (exists && !fs::is_regular_file(name, ec)) {
        err << "extctrl: " << path << " is not a file\n";
        return 1;
    }
    int recordLength = RecordFile::kStandard;
    // An explicit length wins over the file's own. An existing file of some other size, such as
    // 230 bytes, falls back to the standard length.
    if (length) {
        recordLength = *length;
    } else if (const auto size = exists ? fs::file_size(name, ec) : 0; !ec && isKnownLength(size)) {
        recordLength = static_cast<int>(size);
    }
    if (assignments.empty()) {
        err << "extctrl: set needs at least one FIELD=VALUE\n";
        // Result 2 marks a wrong call, apart from the 1 used for refusals and failures.
        return 2;
    }
    std::vector<Assignment> checked;
    // Nothing is applied until the whole list has passed, so a bad last item leaves the file as it
    // was.
    for (const std::string& item : assignments) {
        auto assignment = checkAssignment(item, recordLength, err);
        if (!assignment) return 1;
        checked.push_back(*assignment);
    }

    const RecordFile file{path, recordLength};
    HostRecord record;
    // Existing values are loaded first so that fields not named in the assignments are written
    // back with what they held.
    readHostRecord(record, file);
    for (const Assignment& a : checked)
        assign(record, a);
    writeHostRecord(record, file);

    // The record code passes write failures over; look at what is there.
    const std::string written = fileBytes(path);
    // This also keeps the offsets below inside the string, as compare throws when its start lies
    // past the end.
    bool stored = written.size() >= static_cast<std::size_t>(recordLength);
    for (const Assignment& a : checked) {
        if (!stored) break;
        // Integers are stored low byte first: 300 is 0x012C and becomes 2C 01. Texts are compared
        // in their stored form over the full field width.
        const std::string want = a.field->isInteger()
                                     ? std::string{static_cast<char>(a.integer & 0xFF),
                                                   static_cast<char>((a.integer >> 8) & 0xFF)}
                                     : (record.*a.field->text).bytes();
        stored = written.compare(a.field->offset, a.field->width, want) == 0;
    }
    if (!stored) {
        err << "extctrl: could not write " << path << "\n";
        return 1;
    }
    return 0;
}

int writeNewRecord(const std::string& path, int length, const std::vector<std::string>& assignments,
                   bool replace, std::ostream& err) {
    std::error_code ec;
    const fs::path name = pathFromUtf8(path);
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing and is not silently written through.
    const bool exists = fs::exists(fs::symlink_status(name, ec));
    if (exists && !replace) {
        err << "extctrl: " << path << " is there already; --force replaces it\n";
        return 1;
    }
    if (exists && !fs::is_regular_file(name, ec)) {
        err << "extctrl: " << path << " is not a file\n";
        return 1;
    }
    HostRecord record;
    // Starts from a fresh record, so nothing of a replaced file carries over. If a field is named
    // twice, the later value wins. The old file is still in place here, and a refusal leaves it
    // untouched.
    for (const std::string& item : assignments) {
        const auto a = checkAssignment(item, length, err);
        if (!a) return 1;
        assign(record, *a);
    }
    // The record code writes over the start of a file and leaves the rest:
    // a replaced file goes first.
    if (exists && !fs::remove(name, ec)) {
        err << "extctrl: could not replace " << path << ": " << ec.message() << "\n";
        return 1;
    }
    if (const RecordWriteResult written = writeHostRecord(record, {path, length});
        !written.written) {
        err << "extctrl: could not write " << path << ": " << written.reason << "\n";
        return 1;
    }
    return 0;
}

std::string recordBytes(const std::string& path) {
    std::error_code ec;
    // Leaves directories and missing paths as an empty string, which printHandedBack then treats
    // as a record of blanks and zeros.
    if (!fs::is_regular_file(pathFromUtf8(path), ec)) return {};
    return fileBytes(path);
}

void printHandedBack(const std::string& path, int length, const std::string& before,
                     std::ostream& out) {
    HostRecord record;
    readHostRecord(record, {path, length});
    out << "  restartFlag      " << record.restartFlag << "\n"
        << "  rerunCountOut    " << record.rerunCountOut << "\n"
        << "  resultText       " << shown(record.working.resultText) << "\n";
    const std::string after = recordBytes(path);
    for (const HostRecordField& field : hostRecordFields()) {
        // The first three were printed above whether they changed or not. Fields that do not fit
        // in this record length are not part of it.
        if (field.name == "restartFlag" || field.name == "rerunCountOut" ||
            field.name == "resultText" ||
            field.offset + field.width > static_cast<std::size_t>(length))
            continue;
        // Bytes past the end of a file read as blanks in a text and as zeros
        // in a number, as the programs read them.
        const auto bytesOf = [&](const std::string& file) {
            // substr throws when its start is past the end, hence the size test. The resize then
            // fills up a field that is absent or cut short: if a 210-byte file grows to 215 with
            // only blanks in a text field, that field is not listed as changed.
            std::string bytes =
                file.size() < field.offset ? std::string() : file.substr(field.offset, field.width);
            bytes.resize(field.width, field.isInteger() ? '\0' : ' ');
            return bytes;
        };
        if (bytesOf(before) == bytesOf(after)) continue;
        out << "  " << std::left << std::setw(16) << field.name << " ";
        if (field.isInteger()) {
            out << record.*field.integer << "\n";
        } else {
            out << shown(record.working.*field.workingText) << "\n";
        }
    }
}

} // namespace caltrim::extctrl
