// SPDX-License-Identifier: GPL-3.0-or-later
#include "tester/factor_file.h"

#include <filesystem>

#include "core/calibrator_link.h"
#include "core/reply_shape.h"
#include "core/text_util.h"
#include "system/regular_file.h"
#include "system/system_text.h"
#include "system/text_encoding.h"
#include "tester/e367_protocol.h"

namespace caltrim::tester {
namespace {

// Names, reads and writes the factor file, and splits a download reply into the factors of its
// slots. factorFileText and readFactorFileText are the two directions of one layout, a slot number
// and a factor per line. loadFactorFile fills run.TesterFactorList from the file, and
// saveFactorFile writes that list back. The file name is built from two stems in the run's record,
// which are tested before loading or saving touches the file.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isKept(char c) {
    return c == ' ' || isDigit(c) || (c >= 'A' && c <= 'Z');
}

// Reads one item as a quoted list item: a quoted text up to its closing
// quote, or an unquoted text up to the next comma or line end (trimmed);
// then its comma or line end is passed.
class ItemReader {
public:
    // Holds only a view, so the text must outlive the reader.
    explicit ItemReader(std::string_view text) : text_(text) {}

    // Each call returns one item and leaves pos_ at the start of the next. From "1","512" and a
    // line end, the first call returns 1 and the second 512, both without quotes.
    std::string next() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            ++pos_;
        // A file with too few items ends here; loadFactorFile catches the error and shows its
        // number and description.
        if (pos_ >= text_.size()) throw FactorFileError{62, "Input past end of file"};
        std::string item;
        if (text_[pos_] == '"') {
            const auto close = text_.find('"', pos_ + 1);
            // Without a closing quote the item takes the rest of the text. Commas and line ends
            // inside quotes belong to the item.
            const auto end = close == std::string_view::npos ? text_.size() : close;
            item = std::string(text_.substr(pos_ + 1, end - pos_ - 1));
            pos_ = close == std::string_view::npos ? text_.size() : close + 1;
            while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
                ++pos_;
        } else {
            // The search may stop at once: an item with nothing before its comma is returned
            // empty, not skipped.
            const auto end = text_.find_first_of(",\r\n", pos_);
            const auto stop = end == std::string_view::npos ? text_.size() : end;
            item = trimBlanks(text_.substr(pos_, stop - pos_));
            pos_ = stop;
        }
        passDelimiter();
        return item;
    }

private:
    void passDelimiter() {
        if (pos_ >= text_.size()) return;
        if (text_[pos_] == ',') {
            ++pos_;
        } else if (text_[pos_] == '\r') {
            ++pos_;
            // CR and LF count as one line end; an LF left behind would be read as an extra empty
            // item and shift all that follow.
            if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
        } else if (text_[pos_] == '\n') {
            ++pos_;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

bool fileExists(const std::string& name) {
    std::error_code ec;
    // The error_code form returns false instead of throwing when the lookup fails, so such a file
    // is treated as absent.
    return std::filesystem::exists(pathFromUtf8(name), ec);
}

std::string fileWords(const IetrimRun& run) {
    return "File " + run.record.working.FactorFileStem1 + "-" + run.record.working.FactorFileStem2 +
           ".txt";
}

void saveFailedBox(IetrimRun& run, const std::string& name, const std::string& reason) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(pathFromUtf8(name), ec);
    // If no absolute path can be formed, the box shows the name as it was given.
    const std::string shown = ec ? windows1252FromUtf8(name) : pathText(absolute);
    run.window.messageBox("The cal factors could not be written to\r\r" + shown + "\r\r" + reason +
                              "\r\rThe factor file was left as it was.",
                          run.window.programTitle(), BoxIcon::Critical);
}

bool unsafeStem(std::string_view stem) {
    if (stem.find_first_of(kUnsafeStemCharacters) != std::string_view::npos) return true;
    if (stem.find("..") != std::string_view::npos) return true;
    for (const char c : stem) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters; the cast keeps them allowed.
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x20 || code == 0x7F) return true;
    }
    return false;
}

std::string factorFileName(const IetrimRun& run) {
    // The name has no directory, so it is resolved against the current one: stems X1 and 7 give
    // X1-7.txt there.
    return run.record.working.FactorFileStem1 + "-" + run.record.working.FactorFileStem2 + ".txt";
}

// Splits the reply body into fields and checks each against its slot. One bad field discards the
// whole reply, while a body that merely ends early returns what it held, with complete false.
std::optional<DownloadedFactors> parseDownloadReply(std::string_view reply) {
    const auto body = replyBody(reply);
    if (!body || body->empty()) return std::nullopt;
    DownloadedFactors out;
    std::size_t pos = 0;
    int n = 0;
    // Fields run from a separator to the next one; what follows the last
    // slot's field is not read.
    while (pos < body->size() && n < kFactorSlots) {
        // Starts one past pos, as the field's own letter is a separator too. "A001 512B002 498"
        // splits into "A001 512" and "B002 498", stored as 512 and 498.
        std::size_t end = pos + 1;
        while (end < body->size() && !downloadSeparator((*body)[end]))
            ++end;
        const std::string_view field = body->substr(pos, end - pos);
        // The count goes up before the test, so the first field must carry 001, the second 002 and
        // so on.
        if (!downloadField(field, ++n)) return std::nullopt;
        std::string kept;
        for (const char c : field)
            if (isKept(c)) kept.push_back(c);
        // The letter and three digits that downloadField required all pass isKept, so kept has at
        // least kDownloadHead characters and the cut falls right behind the slot number.
        out.factors[n] = trimBlanks(std::string_view(kept).substr(kDownloadHead));
        pos = end;
    }
    out.complete = n == kFactorSlots;
    return out;
}

std::string factorFileText(const FactorList& factors) {
    std::string text;
    // Every slot gets its line, even with an empty factor, because the reader goes by position.
    // Slot 1 with factor 512 becomes "1","512" and CR LF.
    for (int n = 1; n <= kFactorSlots; ++n)
        text += "\"" + std::to_string(n) + "\",\"" + factors[n] + "\"\r\n";
    return text;
}

FactorList readFactorFileText(std::string_view text) {
    FactorList factors{};
    ItemReader reader(text);
    for (int n = 1; n <= kFactorSlots; ++n) {
        reader.next(); // the slot number, ignored: the line's place counts
        factors[n] = reader.next();
    }
    return factors;
}

void requireSafeStems(IetrimRun& run) {
    for (const std::string* stem :
         {&run.record.working.FactorFileStem1, &run.record.working.FactorFileStem2}) {
        // An empty stem passes, as unsafeStem looks only for forbidden content.
        if (!unsafeStem(*stem)) continue;
        run.window.messageBox("The factor file name part \"" + *stem + "\" cannot be used." +
                                  "\rIt must not contain any of " + kUnsafeStemCharacters +
                                  ", \"..\" or control characters.\r\rThe factor file was not "
                                  "read or written.",
                              "Invalid Factor File Name", BoxIcon::Exclamation);
        run.window.exitProgram(0);
    }
}

void loadFactorFile(IetrimRun& run) {
    requireSafeStems(run);
    const std::string name = factorFileName(run);
    // Runs after the stems were checked, so the lookup uses only an accepted name.
    if (!fileExists(name)) {
        run.window.messageBox(fileWords(run) +
                                  " could not be found.\rPlease run the cal factor download test "
                                  "in the procedure before proceeding",
                              "File Not Found", BoxIcon::Exclamation);
        run.window.exitProgram(0);
    }
    try {
        // Only a regular file is read, and the open never waits.
        const FileText file = readRegularFile(name);
        if (!file.ok) throw FactorFileError{75, "Path/File access error"};
        // The list is assigned only after all slots were read; an error thrown on the way leaves
        // the old one in place.
        run.TesterFactorList = readFactorFileText(file.text);
    } catch (const FactorFileError& error) {
        run.window.messageBox("The following error occurred while loading cal factor file :\r\r"
                              "Error " +
                                  std::to_string(error.number) + " : " + error.description +
                                  "\r\rClick OK to close adjust program",
                              "Error Loading Data File", BoxIcon::Exclamation);
        run.window.exitProgram(0);
    }
}

// Returns false only when the replacement itself failed. Unusable stems and a missing file also
// return true, though nothing is written.
bool saveFactorFile(IetrimRun& run) {
    const std::string name = factorFileName(run);
    if (unsafeStem(run.record.working.FactorFileStem1) ||
        unsafeStem(run.record.working.FactorFileStem2))
        return true;
    // Saving replaces an existing file and does not create a new one.
    if (!fileExists(name)) {
        run.window.messageBox(fileWords(run) + " could not be found.", "File Not Found",
                              BoxIcon::Exclamation);
        return true;
    }
    // What saves of this file killed before their rename left beside it
    // would pile up from run to run.
    removeStaleTemporaryFiles(name);
    const ReplaceResult saved = replaceFile(name, factorFileText(run.TesterFactorList));
    if (!saved.replaced) saveFailedBox(run, name, saved.reason);
    return saved.replaced;
}

} // namespace caltrim::tester
