// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/extctrl/history_tool.h"

#include "core/number_text.h"
#include "tools/extctrl/history_reader.h"

#include <algorithm>
#include <ostream>
#include <vector>

namespace caltrim::extctrl {
namespace {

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

std::string factorsText(const std::vector<HistoryRun::Factors>& factors) {
    std::string out;
    for (const HistoryRun::Factors& f : factors) {
        if (!out.empty()) out += "; ";
        out += "slot " + std::to_string(f.slot);
        for (const auto& [name, value] : f.values)
            out += " " + name + " " + plainNumberText(value);
    }
    return out;
}

std::string listText(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ", ";
        out += quoted(visible(item));
    }
    return out;
}

std::string notesText(const std::vector<std::pair<std::string, std::string>>& notes) {
    std::string out;
    for (const auto& [key, value] : notes) {
        if (!out.empty()) out += "; ";
        out += key + "=" + visible(value);
    }
    return out;
}

void printRun(const HistoryRun& run, std::ostream& out) {
    out << run.time << "  " << run.program << "  " << run.port;
    if (!run.device.empty()) out << " (" << run.device << ")";
    // Lines written before instruments were named have none.
    if (!run.instrument.empty()) out << "  instrument " << run.instrument;
    out << "  firmware " << run.firmware << "  exit code " << run.exitCode << "\n";
    if (const auto& point = run.testPoint) {
        out << "  test point  " << point->functionCode << "  nominal " << point->nominal
            << "  range " << point->range << "  reading " << point->reading << "  frequency "
            << point->frequency << "\n";
    }
    if (!run.factorsBefore.empty())
        out << "  factors before  " << factorsText(run.factorsBefore) << "\n";
    std::size_t width = 7;
    for (const HistoryRun::Command& c : run.commands)
        width = std::max(width, visible(c.command).size());
    if (!run.commands.empty()) {
        out << "  " << std::string("command").append(width - 7 + 2, ' ') << "outcome       reply\n";
    }
    for (const HistoryRun::Command& c : run.commands) {
        std::string command = visible(c.command);
        std::string outcome = c.outcome;
        command.resize(width + 2, ' ');
        outcome.resize(std::max<std::size_t>(outcome.size() + 1, 14), ' ');
        out << "  " << command << outcome << shortened(visible(c.reply), 60) << "\n";
    }
    if (!run.entered.empty()) out << "  entered  " << listText(run.entered) << "\n";
    if (!run.boxes.empty()) out << "  boxes  " << listText(run.boxes) << "\n";
    if (const auto& verdict = run.verdict) {
        out << "  verdict  restartFlag " << verdict->restartFlag << "  rerunCountOut "
            << verdict->rerunCountOut << "  resultText " << quoted(verdict->resultText);
        if (!verdict->written) out << "  NOT WRITTEN: " << verdict->failure;
        out << "\n";
    }
    if (!run.notes.empty()) out << "  notes  " << notesText(run.notes) << "\n";
    out << "\n";
}

constexpr const char* kCsvHeader =
    "time,program,port,device,instrument,firmware,functionCode,nominal,range,reading,frequency,"
    "factorsBefore,command,outcome,attempts,reply,entered,boxes,restartFlag,rerunCountOut,"
    "resultText,written,notes,exitCode\n";

void printCsvRows(const HistoryRun& run, std::ostream& out) {
    const HistoryRun::TestPoint point = run.testPoint.value_or(HistoryRun::TestPoint{});
    const auto& verdict = run.verdict;
    const std::vector<std::string> before = {
        run.time,       run.program,   run.port,           run.device,
        run.instrument, run.firmware,  point.functionCode, point.nominal,
        point.range,    point.reading, point.frequency,    factorsText(run.factorsBefore)};
    const std::vector<std::string> after = {listText(run.entered),
                                            listText(run.boxes),
                                            verdict ? std::to_string(verdict->restartFlag) : "",
                                            verdict ? std::to_string(verdict->rerunCountOut) : "",
                                            verdict ? verdict->resultText : "",
                                            verdict ? (verdict->written ? "true" : "false") : "",
                                            notesText(run.notes),
                                            std::to_string(run.exitCode)};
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
    if (run.commands.empty()) row({"", "", "", ""});
    for (const HistoryRun::Command& c : run.commands)
        row({visible(c.command), c.outcome, std::to_string(c.attempts), visible(c.reply)});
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
    const HistoryRead read = readHistory(path, err, [&](const HistoryRun& run, int) {
        if (view.csv && !header) {
            out << kCsvHeader;
            header = true;
        }
        if (!view.program.empty() && run.program != view.program) return;
        if (since) {
            const std::optional<std::int64_t> time = historyTime(run.time);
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
