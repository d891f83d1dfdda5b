// SPDX-License-Identifier: GPL-3.0-or-later
// The download road of ietrim (declared in tester/ietrim.h): the Retry/Cancel
// dialogue around "U" asked twice, SerialForm, the overwrite question and the
// final boxes.
#include "tester/ietrim.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/asked_twice.h"
#include "core/refused_reply.h"
#include "core/run_journal.h"
#include "system/regular_file.h"
#include "system/sha256.h"
#include "system/system_text.h"
#include "tester/e367_protocol.h"
#include "tester/factor_file.h"

namespace caltrim::tester {

// Downloads the tester's factors, writes them to the factor file and ends the program. Each round
// sends the query twice and gives both replies to writeConfirmedDownload, which goes on to
// writeFactorFile only when they agree and otherwise to refuseDownload. A failed or short round
// offers another try. writeFactorFile leaves the factor count and fingerprint in run.downloaded,
// from which the history note is made after the loop.
void downloadFactors(IetrimRun& run) {
    requireSafeStems(run);
    if (run.showSerialForm) run.showSerialForm(true);
    bool written = false;
    for (;;) {
        const AskedReply first = exchangeTesterCommand(run, kDownloadQuery);
        const AskedReply second = exchangeTesterCommand(run, kDownloadQuery);
        const DownloadResult result = writeConfirmedDownload(run, first, second);
        // Stays true over later rounds: when a short download was written and the retry fails, the
        // file is still there, and the closing box must name it rather than report that nothing
        // was written.
        if (result != DownloadResult::Failed) written = true;
        // Short also means a file was written, but only Complete ends the loop without asking.
        if (result == DownloadResult::Complete) break;
        const BoxAnswer answer = run.window.messageBox(
            "Calibration data not received correctly -\r\r"
            "Do you want to re-attempt data download?\r\r"
            "Click Retry to re-attempt data download, or Cancel to continue without download "
            "data.",
            "Problem Receiving Calibration data", BoxIcon::Exclamation, BoxButtons::RetryCancel);
        if (answer != BoxAnswer::Retry) break;
    }
    // The exit in this branch does not return, so everything after it runs with a file written.
    if (!written) {
        run.window.messageBox("Calibration data not received -\r\r" + fileWords(run) +
                                  " was not written.",
                              "Problem Receiving Calibration data", BoxIcon::Exclamation);
        note(run.history, "download", "factors not received, factor file not written");
        run.window.exitProgram(1);
    }
    // With the error_code form a failed lookup does not throw; it gives an empty path, and the box
    // shows the file name alone.
    std::error_code ec;
    const std::string directory = pathText(std::filesystem::current_path(ec));
    run.window.messageBox("Cal factor stored to file :\r\r" + directory + factorFileName(run),
                          "Cal Factors Saved To Drive C", BoxIcon::Information);
    // What the file holds, as it was written: the factors downloaded and the
    // fingerprint of its bytes.
    const IetrimRun::Written file = run.downloaded.value_or(IetrimRun::Written{});
    note(run.history, "download",
         std::to_string(file.factors) + " factors, " + directory + factorFileName(run) +
             ", SHA-256 " + file.sha256);
    run.window.exitProgram(0);
    std::abort(); // exitProgram never returns
}

namespace {

constexpr const char* kNoFields = "no factor fields in slot order";

// Compares the parsed factors, not the raw replies, so differences that parsing removes, such as
// line ends around a factor, do not count as disagreement.
bool sameFactors(const DownloadedFactors& a, const DownloadedFactors& b) {
    return a.complete == b.complete && a.factors == b.factors;
}

} // namespace

DownloadResult writeConfirmedDownload(IetrimRun& run, const AskedReply& earlier,
                                      const AskedReply& later) {
    constexpr ReplyEnd end = ReplyEnd::Terminator;
    // Points at the reply that will be written: the later one, unless it was not whole and the
    // earlier one confirms it.
    const std::string* read = &later.reply;
    if (!later.whole) {
        // A later reply that is not whole counts only if confirmsJoined accepts the pair. An empty
        // one is refused with the reason refusalReason finds, any other with kUnconfirmedJoined.
        if (!confirmsJoined(earlier, later, end))
            return refuseDownload(run, later.reply,
                                  later.reply.empty()
                                      ? refusalReason(later.reply, false, end, kNoFields)
                                      : std::string(kUnconfirmedJoined));
        // The same text: the earlier reply, read whole, is written.
        read = &earlier.reply;
    }
    const std::optional<DownloadedFactors> parsed = parseDownloadReply(*read);
    if (!parsed) return refuseDownload(run, *read, refusalReason(*read, false, end, kNoFields));
    // The earlier reply must parse as well; one that does not is treated as a disagreement. When
    // read already points at it, this comparison holds by itself.
    const std::optional<DownloadedFactors> before = parseDownloadReply(earlier.reply);
    if (!before || !sameFactors(*before, *parsed))
        return refuseDownload(run, later.reply, kDisagreesWithFirst);
    return writeFactorFile(run, *read);
}

// Common end of the refusals: it notes the reply with its reason, hides the serial form if there
// is one, and returns Failed so that callers can return its result directly.
DownloadResult refuseDownload(IetrimRun& run, const std::string& reply, std::string_view why) {
    noteRefusedReply(run.history, run.window, kDownloadQuery, reply, why);
    if (run.showSerialForm) run.showSerialForm(false);
    return DownloadResult::Failed;
}

DownloadResult writeFactorFile(IetrimRun& run, const std::string& reply) {
    // Parsed again here, so the function depends on no check made by its caller.
    const std::optional<DownloadedFactors> parsed = parseDownloadReply(reply);
    if (!parsed)
        return refuseDownload(run, reply,
                              refusalReason(reply, false, ReplyEnd::Terminator, kNoFields));
    const std::string name = factorFileName(run);
    // A retry after a short round asks this again, because that round has already created the
    // file.
    if (fileExists(name)) {
        const BoxAnswer answer = run.window.messageBox(
            fileWords(run) + " already exists.\r\rDo you want to overwrite this file?\r\r"
                             "Click YES to overwrite, or NO to cancel",
            "Download Cal Factors", BoxIcon::Question, BoxButtons::YesNo);
        // Any answer but Yes ends the program with code 0 before the existing file is touched.
        if (answer != BoxAnswer::Yes) run.window.exitProgram(0);
    }
    const DownloadedFactors& downloaded = *parsed;
    // Temporary files of saves that were killed before their rename go first.
    removeStaleTemporaryFiles(name);
    // Kept in a variable so that the fingerprint below is taken over the very text given to
    // replaceFile.
    const std::string text = factorFileText(downloaded.factors);
    const ReplaceResult saved = replaceFile(name, text);
    if (run.showSerialForm) run.showSerialForm(false);
    if (!saved.replaced) {
        saveFailedBox(run, name, saved.reason);
        run.window.exitProgram(1);
    }
    Sha256 hash;
    hash.add(text);
    // Counts the slots that hold a factor. It starts at index 1 because slots are numbered from 1;
    // with slots 1 and 3 filled and the rest empty the count is 2.
    run.downloaded = IetrimRun::Written{
        static_cast<std::size_t>(std::count_if(downloaded.factors.begin() + 1,
                                               downloaded.factors.end(),
                                               [](const std::string& f) { return !f.empty(); })),
        hash.hex()};
    // Short means that the fields received were well formed but ended before the last slot; the
    // file has been written all the same.
    return downloaded.complete ? DownloadResult::Complete : DownloadResult::Short;
}

} // namespace caltrim::tester
