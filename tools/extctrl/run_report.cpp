// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/extctrl/run_report.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <ostream>
#include <system_error>

#include "platform/qt_text.h"
#include "system/regular_file.h"
#include "system/system_text.h"
#include "system/text_encoding.h"
#include "tools/extctrl/record_tool.h"

namespace caltrim::extctrl {

// Gathers what a program run left behind: whether it wrote its record, and which boxes it showed.
// Snapshots taken before and after the run are compared by recordWritten. A RunTranscript has to
// be made before the run, since its constructor fixes where reading starts, and kept until lines()
// has been called, since its destructor removes a temporary transcript. printBoxes then turns
// those lines into text.
RecordSnapshot snapshotRecord(const std::string& path) {
    RecordSnapshot snapshot;
    const FileText file = readRegularFile(path);
    // A file that cannot be read gives the same snapshot as a missing one.
    if (!file.ok) return snapshot;
    snapshot.exists = true;
    snapshot.bytes = file.text;
    std::error_code ec;
    snapshot.written = std::filesystem::last_write_time(pathFromUtf8(path), ec);
    return snapshot;
}

bool recordWritten(const RecordSnapshot& before, const RecordSnapshot& after) {
    return before.exists != after.exists || before.bytes != after.bytes ||
           before.written != after.written;
}

RunTranscript::RunTranscript() {
    // A variable set to empty text counts as unset.
    if (const auto named = environmentText("CALTRIM_TRANSCRIPT"); named && !named->empty()) {
        path_ = *named;
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(pathFromUtf8(path_), ec);
        // If the size cannot be had, as when the file does not exist yet, reading starts at 0; a
        // file of 500 bytes is read from byte 500.
        start_ = ec ? 0 : size;
        return;
    }
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/extctrl-run-XXXXXX.jsonl"));
    // The QTemporaryFile goes at the end of this constructor, but the path must outlast it for the
    // run; the destructor deletes the file instead.
    file.setAutoRemove(false);
    // On failure path_ stays empty and own_ false, so variables() and lines() return nothing.
    if (!file.open()) return;
    path_ = QDir::toNativeSeparators(file.fileName()).toStdString();
    own_ = true;
}

RunTranscript::~RunTranscript() {
    if (!own_) return;
    std::error_code ec;
    std::filesystem::remove(pathFromUtf8(path_), ec);
}

std::vector<ChildVariable> RunTranscript::variables() const {
    if (!own_) return {};
    return {{"CALTRIM_TRANSCRIPT", path_}};
}

std::vector<std::string> RunTranscript::lines() const {
    std::vector<std::string> lines;
    if (path_.empty()) return lines;
    RegularFile file = RegularFile::open(path_, RegularFile::Mode::Read);
    std::string text;
    if (!file.isOpen() || !file.seekTo(static_cast<long long>(start_)) || !file.readAll(text))
        return lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        // A last line without a line break still counts: "a\nb" gives "a" and "b", as does
        // "a\nb\n".
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

void printBoxes(const std::vector<std::string>& transcriptLines, std::ostream& out) {
    // A transcript text (UTF-8) as extctrl shows program texts.
    const auto quoted = [](const QJsonObject& event, const char* key) {
        return shown(windows1252FromUtf8(event.value(QLatin1String(key)).toString().toStdString()));
    };
    for (const std::string& line : transcriptLines) {
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        if (!document.isObject()) continue;
        const QJsonObject event = document.object();
        const QString kind = event.value(QLatin1String("event")).toString();
        if (kind == QLatin1String("box")) {
            out << "  box              " << quoted(event, "title") << ": " << quoted(event, "text")
                << ", answered " << event.value(QLatin1String("answer")).toString().toStdString()
                << "\n";
        } else if (kind == QLatin1String("stuck")) {
            out << "  stopped at       "
                << event.value(QLatin1String("waiting_for")).toString().toStdString() << "\n";
        }
    }
}

} // namespace caltrim::extctrl
