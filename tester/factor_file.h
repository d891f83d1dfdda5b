// The tester factor file: 140 quoted lines "<slot>","<factor text>" CR LF in
// the current directory, named <stem 1>-<stem 2>.txt after the record; the
// download of all factors with "U"; loading and saving the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tester/ietrim_run.h"

namespace caltrim::tester {

// A stem that would leave the current directory or spoil the name: one
// holding "/", "\", ".." or a control character.
bool unsafeStem(std::string_view stem);
// "<stem 1>-<stem 2>.txt" from the record's trimmed stems.
std::string factorFileName(const IetrimRun& run);

// The fields of a "U" reply: each starts at the current position and runs up
// to the next A to G or "*" (its own first character always belongs to it);
// of a field only blanks, digits and capitals are kept, the first four kept
// characters dropped (unless fewer were kept) and the rest trimmed. A reply
// that ends before the 140th field starts leaves the remaining slots empty
// and is not complete.
struct DownloadedFactors {
    FactorList factors{};
    bool complete = true;
};
DownloadedFactors parseDownloadReply(std::string_view reply);

// The file's text: line n is "n","<slot n>" CR LF, for n = 1 to 140.
std::string factorFileText(const FactorList& factors);

// The factor texts of a file's text, read item by item as two quoted items a
// line (the slot numbers are read and ignored). A text that ends before the
// 280th item raises FactorFileError 62.
struct FactorFileError {
    int number;
    std::string description;
};
FactorList readFactorFileText(std::string_view text);

// Refuses a factor file name made from an unsafe stem: a box naming the stem,
// then the end of the program. Returns when both stems are usable.
void requireSafeStems(IetrimRun& run);

// The download run: "U" until the reply is whole or the operator gives up,
// the factor file written from each reply, the final message, the end.
[[noreturn]] void downloadFactors(IetrimRun& run);
// Writes the factor file from a "U" reply (asks first when it exists; any
// answer but Yes ends the program) and hides SerialForm. A file that cannot
// be written ends the program with exit code 1 after a critical box naming
// it and the system's reason. Returns whether the reply held all 140 fields.
bool writeFactorFile(IetrimRun& run, const std::string& reply);
// Fills TesterFactorList from the factor file; a missing or unreadable file
// ends the program after its box.
void loadFactorFile(IetrimRun& run);
// Writes TesterFactorList back to the factor file (replaced whole or not at
// all) when it exists; otherwise tells the operator and returns. False when
// the file could not be written: the critical box naming it and the system's
// reason has been shown, the old file left as it was.
[[nodiscard]] bool saveFactorFile(IetrimRun& run);

} // namespace caltrim::tester
