#include "tools/extctrl/history_tool.h"

#include "tools/extctrl/history_reader.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <ostream>
#include <vector>

namespace caltrim::extctrl {
namespace {

std::string str(const QJsonValue& value) {
    return fieldText(value);
}

// Line ends and other control characters made visible, as in the JSON.
std::string visible(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out;
}

std::string shortened(const std::string& text, std::size_t most) {
    return text.size() <= most ? text : text.substr(0, most - 3) + "...";
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string factorsText(const QJsonArray& factors) {
    std::string out;
    for (const QJsonValue& entry : factors) {
        const QJsonObject f = entry.toObject();
        if (!out.empty()) out += "; ";
        out += "slot " + str(f["slot"]);
        const QJsonObject values = f["values"].toObject();
        for (auto it = values.begin(); it != values.end(); ++it)
            out += " " + it.key().toStdString() + " " + str(it.value());
    }
    return out;
}

std::string listText(const QJsonArray& items) {
    std::string out;
    for (const QJsonValue& item : items) {
        if (!out.empty()) out += ", ";
        out += quoted(visible(str(item)));
    }
    return out;
}

std::string notesText(const QJsonArray& notes) {
    std::string out;
    for (const QJsonValue& item : notes) {
        const QJsonObject n = item.toObject();
        if (!out.empty()) out += "; ";
        out += str(n["key"]) + "=" + visible(str(n["value"]));
    }
    return out;
}

void printRun(const QJsonObject& run, std::ostream& out) {
    out << str(run["time"]) << "  " << str(run["program"]) << "  " << str(run["port"]);
    if (!str(run["device"]).empty()) out << " (" << str(run["device"]) << ")";
    // Lines written before instruments were named have none.
    if (!str(run["instrument"]).empty()) out << "  instrument " << str(run["instrument"]);
    out << "  firmware " << str(run["firmware"]) << "  exit code " << str(run["exitCode"]) << "\n";
    const QJsonObject point = run["testPoint"].toObject();
    if (!point.isEmpty()) {
        out << "  test point  " << str(point["functionCode"]) << "  nominal "
            << str(point["nominal"]) << "  range " << str(point["range"]) << "  reading "
            << str(point["reading"]) << "  frequency " << str(point["frequency"]) << "\n";
    }
    const QJsonArray factors = run["factorsBefore"].toArray();
    if (!factors.isEmpty()) out << "  factors before  " << factorsText(factors) << "\n";
    const QJsonArray commands = run["commands"].toArray();
    std::size_t width = 7;
    for (const QJsonValue& c : commands)
        width = std::max(width, visible(str(c.toObject()["command"])).size());
    if (!commands.isEmpty()) {
        out << "  " << std::string("command").append(width - 7 + 2, ' ') << "outcome       reply\n";
    }
    for (const QJsonValue& entry : commands) {
        const QJsonObject c = entry.toObject();
        std::string command = visible(str(c["command"]));
        std::string outcome = str(c["outcome"]);
        command.resize(width + 2, ' ');
        outcome.resize(std::max<std::size_t>(outcome.size() + 1, 14), ' ');
        out << "  " << command << outcome << shortened(visible(str(c["reply"])), 60) << "\n";
    }
    const QJsonArray entered = run["entered"].toArray();
    if (!entered.isEmpty()) out << "  entered  " << listText(entered) << "\n";
    const QJsonArray boxes = run["boxes"].toArray();
    if (!boxes.isEmpty()) out << "  boxes  " << listText(boxes) << "\n";
    const QJsonObject verdict = run["verdict"].toObject();
    if (!verdict.isEmpty()) {
        out << "  verdict  restartFlag " << str(verdict["restartFlag"]) << "  rerunCountOut "
            << str(verdict["rerunCountOut"]) << "  resultText "
            << quoted(str(verdict["resultText"]));
        if (!verdict["written"].toBool()) out << "  NOT WRITTEN: " << str(verdict["failure"]);
        out << "\n";
    }
    const QJsonArray notes = run["notes"].toArray();
    if (!notes.isEmpty()) out << "  notes  " << notesText(notes) << "\n";
    out << "\n";
}

constexpr const char* kCsvHeader =
    "time,program,port,device,instrument,firmware,functionCode,nominal,range,reading,frequency,"
    "factorsBefore,command,outcome,attempts,reply,entered,boxes,restartFlag,rerunCountOut,"
    "resultText,written,notes,exitCode\n";

void printCsvRows(const QJsonObject& run, std::ostream& out) {
    const QJsonObject point = run["testPoint"].toObject();
    const QJsonObject verdict = run["verdict"].toObject();
    const std::vector<std::string> before = {
        str(run["time"]),           str(run["program"]),
        str(run["port"]),           str(run["device"]),
        str(run["instrument"]),     str(run["firmware"]),
        str(point["functionCode"]), str(point["nominal"]),
        str(point["range"]),        str(point["reading"]),
        str(point["frequency"]),    factorsText(run["factorsBefore"].toArray())};
    const std::vector<std::string> after = {
        listText(run["entered"].toArray()), listText(run["boxes"].toArray()),
        str(verdict["restartFlag"]),        str(verdict["rerunCountOut"]),
        str(verdict["resultText"]),         verdict.isEmpty() ? "" : str(verdict["written"]),
        notesText(run["notes"].toArray()),  str(run["exitCode"])};
    auto row = [&](const std::vector<std::string>& command) {
        std::string line;
        for (const auto* part : {&before, &command, &after}) {
            for (const std::string& field : *part) {
                if (&field != &before.front()) line += ',';
                line += csvField(field);
            }
        }
        out << line << "\n";
    };
    const QJsonArray commands = run["commands"].toArray();
    if (commands.isEmpty()) row({"", "", "", ""});
    for (const QJsonValue& entry : commands) {
        const QJsonObject c = entry.toObject();
        row({visible(str(c["command"])), str(c["outcome"]), str(c["attempts"]),
             visible(str(c["reply"]))});
    }
}

} // namespace

bool validSince(const std::string& since) {
    return historyTime(since).has_value();
}

int printHistory(const std::string& path, const HistoryView& view, std::ostream& out,
                 std::ostream& err) {
    const std::optional<std::int64_t> since =
        view.since.empty() ? std::nullopt : historyTime(view.since);
    bool header = false;
    const HistoryRead read = readHistory(path, err, [&](const QJsonObject& run, int) {
        if (view.csv && !header) {
            out << kCsvHeader;
            header = true;
        }
        if (!view.program.empty() && str(run["program"]) != view.program) return;
        if (since) {
            const std::optional<std::int64_t> time = historyTime(str(run["time"]));
            if (!time || *time < *since) return;
        }
        if (view.csv) {
            printCsvRows(run, out);
        } else {
            printRun(run, out);
        }
    });
    if (read == HistoryRead::Unreadable) return 1;
    if (view.csv && !header) out << kCsvHeader;
    return read == HistoryRead::Damaged ? 1 : 0;
}

} // namespace caltrim::extctrl
