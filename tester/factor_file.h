// SPDX-License-Identifier: GPL-3.0-or-later
// The tester factor file: 140 quoted lines "<slot>","<factor text>" CR LF in
// the current directory, named <stem 1>-<stem 2>.txt after the record; the
// factors of a download reply; loading and saving the file. The download
// dialogue itself is ietrim's (tester/download.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tester/ietrim_run.h"

namespace caltrim::tester {

// Characters no stem may hold: the folder separators, and what else Windows
// refuses in a file name or reads as a drive or stream (":").
inline constexpr const char* kUnsafeStemCharacters = "/\\:<>\"|?*";
// A stem that would leave the current directory or spoil the name: one
// holding any of kUnsafeStemCharacters, ".." or a control character.
bool unsafeStem(std::string_view stem);
// "<stem 1>-<stem 2>.txt" from the record's trimmed stems.
std::string factorFileName(const IetrimRun& run);
// "File <stem 1>-<stem 2>.txt" as the boxes name the file.
std::string fileWords(const IetrimRun& run);
// Something (of any kind) exists at `name`.
bool fileExists(const std::string& name);

// The factors of a complete, clean "U" reply: cut into fields at the
// separators A to G and "*", field n holds a separator, n in three digits and
// the factor text (empty, or an optional sign, digits and at most one point)
// with blanks and line ends around it free. Of each field only blanks, digits
// and capitals are kept, the first four kept characters dropped and the rest
// trimmed (so a sign or point is dropped). With 140 fields the reply is
// complete (what follows the 140th is not read); with fewer the remaining
// slots stay empty. None for any other reply (no fields, a field out of order
// or of another form, a reply cut, with "*0" inside, junk or control
// characters): a failed query that nothing may be taken from.
struct DownloadedFactors {
    FactorList factors{};
    bool complete = true;
};
std::optional<DownloadedFactors> parseDownloadReply(std::string_view reply);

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

// A factor file that could not be written: the critical box naming the file
// and the system's reason.
void saveFailedBox(IetrimRun& run, const std::string& name, const std::string& reason);
// Fills TesterFactorList from the factor file; a missing or unreadable file
// ends the program after its box.
void loadFactorFile(IetrimRun& run);
// Writes TesterFactorList back to the factor file (replaced whole or not at
// all) when it exists; otherwise tells the operator and returns. The
// temporary files that earlier saves of this factor file left when they were
// killed before their rename go first (removeStaleTemporaryFiles: only
// theirs, none that a save still writes). False when the file could not be
// written: the critical box naming it and the system's reason has been
// shown, the old file left as it was.
[[nodiscard]] bool saveFactorFile(IetrimRun& run);

} // namespace caltrim::tester
