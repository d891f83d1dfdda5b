// SPDX-License-Identifier: GPL-3.0-or-later
// The download road of ietrim (declared in tester/ietrim.h): the Retry/Cancel
// dialogue around "U", SerialForm, the overwrite question and the final boxes.
#include "tester/ietrim.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/refused_reply.h"
#include "core/run_journal.h"
#include "system/regular_file.h"
#include "system/system_text.h"
#include "tester/e367_protocol.h"
#include "tester/factor_file.h"

namespace caltrim::tester {

void downloadFactors(IetrimRun& run) {
    requireSafeStems(run);
    if (run.showSerialForm) run.showSerialForm(true);
    bool written = false;
    for (;;) {
        bool joined = false;
        exchangeTesterCommand(run, kDownloadQuery, &joined);
        // A reply joined from attempts holds no whole download.
        const DownloadResult result =
            joined ? refuseDownload(run, run.replyText, true) : writeFactorFile(run, run.replyText);
        if (result != DownloadResult::Failed) written = true;
        if (result == DownloadResult::Complete) break;
        const BoxAnswer answer = run.window.messageBox(
            "Calibration data not received correctly -\r\r"
            "Do you want to re-attempt data download?\r\r"
            "Click Retry to re-attempt data download, or Cancel to continue without download "
            "data.",
            "Problem Receiving Calibration data", BoxIcon::Exclamation, BoxButtons::RetryCancel);
        if (answer != BoxAnswer::Retry) break;
    }
    if (!written) {
        run.window.messageBox("Calibration data not received -\r\r" + fileWords(run) +
                                  " was not written.",
                              "Problem Receiving Calibration data", BoxIcon::Exclamation);
        note(run.history, "download", "factors not received, factor file not written");
        run.window.exitProgram(1);
    }
    std::error_code ec;
    const std::string directory = pathText(std::filesystem::current_path(ec));
    run.window.messageBox("Cal factor stored to file :\r\r" + directory + factorFileName(run),
                          "Cal Factors Saved To Drive C", BoxIcon::Information);
    const auto held = std::count_if(run.TesterFactorList.begin() + 1, run.TesterFactorList.end(),
                                    [](const std::string& factor) { return !factor.empty(); });
    note(run.history, "download",
         std::to_string(held) + " factors, " + directory + factorFileName(run));
    run.window.exitProgram(0);
    std::abort(); // exitProgram never returns
}

DownloadResult refuseDownload(IetrimRun& run, const std::string& reply, bool joined) {
    noteRefusedReply(
        run.history, run.window, kDownloadQuery, reply,
        refusalReason(reply, joined, ReplyEnd::Terminator, "no factor fields in slot order"));
    if (run.showSerialForm) run.showSerialForm(false);
    return DownloadResult::Failed;
}

DownloadResult writeFactorFile(IetrimRun& run, const std::string& reply) {
    const std::optional<DownloadedFactors> parsed = parseDownloadReply(reply);
    if (!parsed) return refuseDownload(run, reply, false);
    const std::string name = factorFileName(run);
    if (fileExists(name)) {
        const BoxAnswer answer = run.window.messageBox(
            fileWords(run) + " already exists.\r\rDo you want to overwrite this file?\r\r"
                             "Click YES to overwrite, or NO to cancel",
            "Download Cal Factors", BoxIcon::Question, BoxButtons::YesNo);
        if (answer != BoxAnswer::Yes) run.window.exitProgram(0);
    }
    const DownloadedFactors& downloaded = *parsed;
    const ReplaceResult saved = replaceFile(name, factorFileText(downloaded.factors));
    if (run.showSerialForm) run.showSerialForm(false);
    if (!saved.replaced) {
        saveFailedBox(run, name, saved.reason);
        run.window.exitProgram(1);
    }
    return downloaded.complete ? DownloadResult::Complete : DownloadResult::Short;
}

} // namespace caltrim::tester
