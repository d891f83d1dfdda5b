// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/extctrl/history_tool.h"

#include "core/host_record.h"
#include "core/number_text.h"
#include "core/run_journal.h"
#include "core/text_util.h"
#include "tools/extctrl/factor_maps.h"
#include "tools/extctrl/history_reader.h"

#include <algorithm>
#include <exception>
#include <ostream>
#include <string_view>
#include <utility>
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

// A record text as the table shows it: its padding taken off, quoted, so
// that a blank field shows as "" and leading blanks stay visible.
std::string recordText(const std::string& text) {
    const auto last = text.find_last_not_of(' ');
    return quoted(visible(last == std::string::npos ? std::string() : text.substr(0, last + 1)));
}

// A test point value in the run's test point row: trimmed, "" when blank.
std::string pointText(const std::string& text) {
    const std::string trimmed = trimBlanks(text);
    return trimmed.empty() ? "\"\"" : visible(trimmed);
}

// The five fields every line's test point has held; the others follow in
// their own row.
bool headField(std::string_view name) {
    for (const std::string_view head : {"functionCode", "nominal", "range", "reading", "frequency"})
        if (name == head) return true;
    return false;
}

// Whether the record field `name` holds a number (the line writes it
// without quotes).
bool integerField(std::string_view name) {
    for (const HostRecordField& field : hostRecordFields())
        if (field.name == name) return field.isInteger();
    return false;
}

// Lines written before the history kept who ran them, where and with which
// build have no version: every build writes its own.
bool keepsWho(const HistoryRun& run) {
    return !run.version.empty();
}

// The factors the run's accepted factor commands left, as its family names
// them ("ACV 1.00000V slot 5 zero = 1497"); empty for a run that left none
// or a program no family knows.
std::string factorsAfterText(const HistoryRun& run) {
    const FamilyMap* family = familyOf(run.program);
    if (family == nullptr) return {};
    std::vector<FactorEvent> events;
    try {
        events = family->map(run);
    } catch (const std::exception&) {
        // A test point the family cannot read names no factor.
        return {};
    }
    std::string out;
    for (const FactorEvent& event : events) {
        if (event.outcome != FactorOutcome::Adjusted) continue;
        if (!out.empty()) out += "; ";
        out += event.factor.name;
        out += event.left ? " = " + plainNumberText(*event.left) : " set by " + event.command;
    }
    return out;
}

// Items joined by two blanks, a new row (indented by `indent`) before an
// item that would run past kRowWidth.
constexpr std::size_t kRowWidth = 100;
std::string wrapped(const std::vector<std::string>& items, std::size_t indent) {
    std::string out;
    std::size_t column = indent;
    for (const std::string& item : items) {
        if (column > indent && column + 2 + item.size() > kRowWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += "  ";
            column += 2;
        }
        out += item;
        column += item.size();
    }
    return out;
}

void printWho(const HistoryRun& run, std::ostream& out) {
    if (!keepsWho(run)) {
        out << "  operator, station, version, identity and instrument serial unknown (not kept "
               "then)\n";
        return;
    }
    const auto orNone = [](const std::string& text) {
        return text.empty() ? std::string("(none)") : text;
    };
    out << "  operator " << orNone(run.operatorName) << "  station " << orNone(run.station)
        << "  version " << run.version;
    if (!run.revision.empty()) out << " (revision " << run.revision << ")";
    out << "\n  identity  "
        << (run.identity.empty() ? std::string("not asked") : visible(run.identity))
        << "\n  instrument serial  "
        << (run.instrumentSerial.empty() ? std::string("none given") : run.instrumentSerial);
    if (run.noteValue(kInstrumentMismatchNote) != nullptr)
        out << ": " << kInstrumentMismatchNote << ", the identity does not name it";
    out << "\n";
}

void printRun(const HistoryRun& run, std::ostream& out) {
    out << run.time << "  " << run.program << "  " << run.port;
    if (!run.device.empty()) out << " (" << run.device << ")";
    // Lines written before instruments were named have none.
    if (!run.instrument.empty()) out << "  instrument " << run.instrument;
    // A run that read no firmware (one that never asks) names none.
    if (!run.firmware.empty()) out << "  firmware " << run.firmware;
    out << "  exit code " << run.exitCode << "\n";
    printWho(run, out);
    if (const auto& point = run.testPoint) {
        out << "  test point  " << pointText(point->functionCode) << "  nominal "
            << pointText(point->nominal) << "  range " << pointText(point->range) << "  reading "
            << pointText(point->reading) << "  frequency " << pointText(point->frequency) << "\n";
        std::vector<std::string> rest;
        for (const auto& [name, value] : point->fields) {
            if (headField(name)) continue;
            rest.push_back(name + " " + (integerField(name) ? value : recordText(value)));
        }
        constexpr std::string_view kRecord = "  record      ";
        out << kRecord;
        if (rest.empty()) {
            out << "the other fields unknown (not kept then)\n";
        } else {
            out << wrapped(rest, kRecord.size()) << "\n";
        }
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
    if (const std::string after = factorsAfterText(run); !after.empty())
        out << "  factors after  " << after << "\n";
    if (!run.entered.empty()) out << "  entered  " << listText(run.entered) << "\n";
    if (!run.boxes.empty()) out << "  boxes  " << listText(run.boxes) << "\n";
    if (const auto& verdict = run.verdict) {
        out << "  verdict  restartFlag " << verdict->restartFlag << "  rerunCountOut "
            << verdict->rerunCountOut << "  resultText " << recordText(verdict->resultText);
        if (!verdict->written) out << "  NOT WRITTEN: " << verdict->failure;
        out << "\n";
    }
    if (!run.notes.empty()) out << "  notes  " << notesText(run.notes) << "\n";
    out << "\n";
}

// The record fields past the test point's five, in file order: the columns
// the CSV adds for them ("testPoint.text5", ...).
std::vector<std::string_view> otherRecordFields() {
    std::vector<std::string_view> names;
    for (const HostRecordField& field : hostRecordFields())
        if (!headField(field.name)) names.push_back(field.name);
    return names;
}

std::string csvHeader() {
    std::string header =
        "time,program,port,device,instrument,firmware,functionCode,nominal,range,reading,"
        "frequency,factorsBefore,command,outcome,attempts,reply,entered,boxes,restartFlag,"
        "rerunCountOut,resultText,written,notes,exitCode";
    // Columns kept later come last, so that the earlier ones keep their
    // places.
    header += ",operator,station,version,revision,instrumentSerial,identity,factorsAfter";
    for (const std::string_view name : otherRecordFields())
        header += ",testPoint." + std::string(name);
    return header + "\n";
}

void printCsvRows(const HistoryRun& run, std::ostream& out) {
    const HistoryRun::TestPoint point = run.testPoint.value_or(HistoryRun::TestPoint{});
    const auto& verdict = run.verdict;
    const std::vector<std::string> before = {
        run.time,       run.program,   run.port,           run.device,
        run.instrument, run.firmware,  point.functionCode, point.nominal,
        point.range,    point.reading, point.frequency,    factorsText(run.factorsBefore)};
    std::vector<std::string> after = {listText(run.entered),
                                      listText(run.boxes),
                                      verdict ? std::to_string(verdict->restartFlag) : "",
                                      verdict ? std::to_string(verdict->rerunCountOut) : "",
                                      verdict ? verdict->resultText : "",
                                      verdict ? (verdict->written ? "true" : "false") : "",
                                      notesText(run.notes),
                                      std::to_string(run.exitCode),
                                      run.operatorName,
                                      run.station,
                                      run.version,
                                      run.revision,
                                      run.instrumentSerial,
                                      visible(run.identity),
                                      factorsAfterText(run)};
    // Every other field as the line holds it (empty where it has none).
    for (const std::string_view name : otherRecordFields()) {
        const std::string* value = point.field(name);
        after.push_back(value != nullptr ? *value : std::string());
    }
    auto row = [&](const std::vector<std::string>& command) {
        std::string line;
        for (const std::vector<std::string>* part : {&before, &command, &std::as_const(after)}) {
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
            out << csvHeader();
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
    if (view.csv && !header) out << csvHeader();
    return read == HistoryRead::Damaged ? 1 : 0;
}

} // namespace caltrim::extctrl
