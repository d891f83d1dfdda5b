#include "tools/extctrl/history_reader.h"

#include "core/system_text.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <fstream>
#include <ostream>

namespace caltrim::extctrl {

HistoryRead readHistory(const std::string& path, std::ostream& err,
                        const std::function<void(const QJsonObject&, int)>& each,
                        const std::function<void(int, const std::string&)>& damaged) {
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    if (!in.is_open()) {
        err << "extctrl: no history at " << path << "\n";
        return HistoryRead::Unreadable;
    }
    HistoryRead result = HistoryRead::Whole;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty()) continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(
            QByteArray::fromRawData(line.data(), static_cast<qsizetype>(line.size())), &error);
        if (!document.isObject()) {
            const std::string why = error.error != QJsonParseError::NoError
                                        ? error.errorString().toStdString()
                                        : std::string("not a run");
            err << "extctrl: " << path << ", line " << number << " is damaged (" << why
                << "); skipped\n";
            if (damaged) damaged(number, why);
            result = HistoryRead::Damaged;
            continue;
        }
        each(document.object(), number);
    }
    if (in.bad()) {
        err << "extctrl: " << path << " could not be read to its end\n";
        return HistoryRead::Unreadable;
    }
    return result;
}

std::string fieldText(const QJsonValue& value) {
    if (value.isDouble()) return QString::number(value.toDouble(), 'g', 17).toStdString();
    if (value.isBool()) return value.toBool() ? "true" : "false";
    return value.toString().toStdString();
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos && text.find(' ') != 0 &&
        (text.empty() || text.back() != ' ')) {
        return text;
    }
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

namespace {

std::vector<std::string> texts(const QJsonValue& value) {
    std::vector<std::string> out;
    for (const QJsonValue& item : value.toArray())
        out.push_back(fieldText(item));
    return out;
}

} // namespace

HistoryRun historyRun(const QJsonObject& line) {
    HistoryRun run;
    run.time = fieldText(line["time"]);
    run.program = fieldText(line["program"]);
    run.port = fieldText(line["port"]);
    run.device = fieldText(line["device"]);
    run.instrument = fieldText(line["instrument"]);
    run.firmware = fieldText(line["firmware"]);
    const QJsonObject point = line["testPoint"].toObject();
    if (!point.isEmpty()) {
        run.testPoint = HistoryRun::TestPoint{
            fieldText(point["functionCode"]), fieldText(point["nominal"]),
            fieldText(point["range"]), fieldText(point["reading"]), fieldText(point["frequency"])};
    }
    for (const QJsonValue& entry : line["factorsBefore"].toArray()) {
        const QJsonObject f = entry.toObject();
        HistoryRun::Factors factors;
        factors.slot = f["slot"].toInt();
        const QJsonObject values = f["values"].toObject();
        for (auto it = values.begin(); it != values.end(); ++it) {
            // A factor the program could not read is written as null.
            if (it.value().isDouble())
                factors.values.emplace_back(it.key().toStdString(), it.value().toDouble());
        }
        run.factorsBefore.push_back(std::move(factors));
    }
    for (const QJsonValue& entry : line["commands"].toArray()) {
        const QJsonObject c = entry.toObject();
        run.commands.push_back({fieldText(c["command"]), fieldText(c["outcome"]),
                                fieldText(c["reply"]), c["attempts"].toInt()});
    }
    run.entered = texts(line["entered"]);
    run.boxes = texts(line["boxes"]);
    const QJsonObject verdict = line["verdict"].toObject();
    if (!verdict.isEmpty()) {
        run.verdict =
            HistoryRun::Verdict{verdict["restartFlag"].toInt(), verdict["rerunCountOut"].toInt(),
                                fieldText(verdict["resultText"]), verdict["written"].toBool(true),
                                fieldText(verdict["failure"])};
    }
    for (const QJsonValue& entry : line["notes"].toArray()) {
        const QJsonObject n = entry.toObject();
        run.notes.emplace_back(fieldText(n["key"]), fieldText(n["value"]));
    }
    run.exitCode = line["exitCode"].toInt();
    return run;
}

std::optional<std::int64_t> historyTime(const std::string& text) {
    if (auto seconds = utcSeconds(text)) return seconds;
    // Anything else Qt reads as an ISO 8601 time (a local time without a zone).
    const QDateTime time = QDateTime::fromString(QString::fromStdString(text), Qt::ISODate);
    if (time.isValid()) return time.toSecsSinceEpoch();
    return std::nullopt;
}

} // namespace caltrim::extctrl
