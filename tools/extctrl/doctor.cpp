// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/extctrl/doctor.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/reply_shape.h"
#include "history/history.h"
#include "platform/gpib_driver.h"
#include "platform/history_file.h"
#include "platform/station_settings.h"
#include "system/gpib_binding.h"
#include "system/system_text.h"
#include "system/text_encoding.h"
#include "tester/tester_common.h"

namespace caltrim::extctrl {
namespace {

namespace fs = std::filesystem;

// COM1 to COM9 are always listed; COM10 to COM99 (where USB serial adapters
// are put) when the station binds them, or on Windows when the system has
// them.
constexpr int kPorts = 9;
constexpr int kHighestPort = 99;

// What the report found wrong, named in its last line, and what it found
// worth a look though the station can run with it (named in the line
// before; no fault).
struct Findings {
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
    void fault(std::string what) { problems.push_back(std::move(what)); }
    void warn(std::string what) { warnings.push_back(std::move(what)); }
};

// "a, b, c".
std::string listed(const std::vector<std::string>& items) {
    std::string list;
    for (const std::string& item : items) {
        list += (list.empty() ? "" : ", ") + item;
    }
    return list;
}

// A value for the terminal: a line break in it (a settings value that
// swallowed the lines after it) shown as \r or \n, lest it send the cursor
// back over the report; a NUL byte as \0.
std::string shown(const std::string& value) {
    std::string text;
    for (const char c : value) {
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\0') {
            text += "\\0";
        } else {
            text += c;
        }
    }
    return text;
}

// A path as the system writes it for its user: with backslashes on Windows
// (the toolkit hands paths over with forward slashes).
std::string shownPath(const std::string& path) {
#ifdef _WIN32
    std::string native = path;
    std::replace(native.begin(), native.end(), '/', '\\');
    return native;
#else
    return path;
#endif
}

// The columns a text fills on a terminal: its characters, not its bytes.
std::size_t columns(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The rows of one part of the report, printed as a table when the part is
// done: every column but the last as wide as its widest cell (and at least
// as wide as asked), so that a long path moves the columns after it on every
// row alike instead of pushing one row out of line.
class Table {
public:
    Table(std::ostream& out, std::vector<std::size_t> widths)
        : out_(out), widths_(std::move(widths)) {}
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() { print(); }

    // The row's name, its value (escaped as shown) and what follows; the
    // last cell is not padded.
    void add(const std::string& name, const std::string& value,
             std::vector<std::string> more = {}) {
        std::vector<std::string> cells{name, shown(value)};
        cells.insert(cells.end(), std::make_move_iterator(more.begin()),
                     std::make_move_iterator(more.end()));
        rows_.push_back(std::move(cells));
    }

    void print() {
        std::vector<std::size_t> widths = widths_;
        for (const auto& cells : rows_) {
            for (std::size_t i = 0; i + 1 < cells.size(); ++i) {
                if (i >= widths.size()) widths.push_back(0);
                widths[i] = std::max(widths[i], columns(cells[i]));
            }
        }
        for (const auto& cells : rows_) {
            std::string line = "  ";
            for (std::size_t i = 0; i < cells.size(); ++i) {
                line += cells[i];
                if (i + 1 < cells.size())
                    line += std::string(widths[i] - columns(cells[i]) + 1, ' ');
            }
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            out_ << line << "\n";
        }
        rows_.clear();
    }

private:
    std::ostream& out_;
    std::vector<std::size_t> widths_;
    std::vector<std::vector<std::string>> rows_;
};

// The widths of the name and the value columns.
constexpr std::size_t kNameWidth = 8;
constexpr std::size_t kValueWidth = 34;
constexpr std::size_t kDeviceWidth = 20;
constexpr std::size_t kOriginWidth = 26;

QFileInfo infoOf(const std::string& path) {
    return QFileInfo(QString::fromStdString(path));
}

// Where a setting comes from, in words.
std::string origin(const Setting& setting, const std::vector<std::string>& files) {
    switch (setting.from) {
    case Setting::From::Environment:
        return "environment " + setting.where;
    case Setting::From::File:
        return (!files.empty() && setting.where == files.front() ? "user settings "
                                                                 : "system settings ") +
               shownPath(setting.where);
    case Setting::From::Default:
        break;
    }
    return "default";
}

// A key as the file writes it: "[ports] COM1" for ports/COM1.
std::string keyInFile(const std::string& key) {
    const auto slash = key.find('/');
    if (slash == std::string::npos) return key;
    return "[" + key.substr(0, slash) + "] " + key.substr(slash + 1);
}

// The values of each file read that swallowed a line break (a fault: the
// setting is wrong), or that other software may read so (a warning: this
// suite reads them right).
void settingsValues(const std::vector<std::pair<std::string, std::string>>& texts,
                    std::ostream& out, Findings& findings) {
    bool bad = false, doubtful = false;
    for (const auto& [path, text] : texts) {
        for (const auto& [key, value] : iniValues(text)) {
            if (const std::string fault = iniValueFault(value); !fault.empty()) {
                out << "  bad value " << shownPath(path) << ", " << keyInFile(key) << " " << fault
                    << "\n";
                bad = true;
            } else if (const std::string doubt = iniValueDoubt(value); !doubt.empty()) {
                out << "  warning  " << shownPath(path) << ", " << keyInFile(key) << " " << doubt
                    << "\n";
                doubtful = true;
            }
        }
    }
    if (bad) findings.fault("bad settings values");
    if (doubtful) findings.warn("settings values with a lone double quote");
}

// The groups and keys of each file read that no program reads: a fault,
// for what the lab meant to set is not set.
void unknownNames(const std::vector<std::pair<std::string, std::string>>& texts, std::ostream& out,
                  Findings& findings) {
    std::vector<std::string> names;
    for (const auto& [path, text] : texts) {
        for (const UnknownSetting& unknown : unknownSettings(text)) {
            out << "  unknown  " << shownPath(path) << ", line " << unknown.line << ": "
                << shown(unknown.message) << "\n";
            if (std::find(names.begin(), names.end(), unknown.name) == names.end())
                names.push_back(unknown.name);
        }
    }
    if (!names.empty()) findings.fault("unknown settings (" + listed(names) + ")");
}

void settingsFiles(const StationSettings& settings, std::ostream& out, Findings& findings) {
    out << "Station settings\n";
    // The text of each file read, a file named twice (the user's and the
    // machine's folder one and the same) once.
    std::vector<std::pair<std::string, std::string>> texts;
    bool bad = false;
    const auto& files = settings.files();
    Table table(out, {kNameWidth, kValueWidth});
    for (std::size_t i = 0; i < files.size(); ++i) {
        const SettingsFile& file = files[i];
        const char* name = i == 0 ? "user" : "system";
        switch (file.state) {
        case SettingsFile::State::Missing:
            table.add(name, shownPath(file.path), {"not there"});
            break;
        case SettingsFile::State::Read:
            table.add(name, shownPath(file.path), {"read"});
            if (!file.again) texts.emplace_back(file.path, file.text);
            break;
        case SettingsFile::State::Refused:
            // Not opened, or read no further than the largest file taken.
            table.add(name, shownPath(file.path), {"not used: " + file.reason});
            findings.fault(std::string(name) + " settings file");
            break;
        }
    }
    table.print();
    for (const SettingsFile& file : files) {
        for (const std::string& line : file.badLines) {
            out << "  bad line " << line << "\n";
            bad = true;
        }
    }
    if (bad) findings.fault("bad settings lines");
    unknownNames(texts, out, findings);
    settingsValues(texts, out, findings);
}

void stationName(const StationSettings& settings, const std::vector<std::string>& files,
                 std::ostream& out) {
    out << "Station name (in the drift report's title)\n";
    const Setting name = settings.stationNameSetting();
    Table(out, {kNameWidth, kValueWidth}).add("name", name.value, {origin(name, files)});
}

void serialPorts(const StationSettings& settings, const std::vector<std::string>& files,
                 std::ostream& out, Findings& findings) {
    out << "Serial ports\n";
    Table table(out, {kNameWidth, kDeviceWidth, kOriginWidth});
#ifdef _WIN32
    const QList<QSerialPortInfo> available = QSerialPortInfo::availablePorts();
#endif
    for (int n = 1; n <= kHighestPort; ++n) {
        const Setting device = settings.portSetting(n);
        const std::string port = "COM" + std::to_string(n);
        if (n > kPorts && device.from == Setting::From::Default) {
#ifdef _WIN32
            const bool present =
                std::any_of(available.begin(), available.end(), [&](const QSerialPortInfo& i) {
                    return i.portName().toStdString() == port;
                });
            if (!present) continue;
#else
            continue;
#endif
        }
        std::string state;
        const bool bound = device.from != Setting::From::Default;
#ifdef _WIN32
        // Windows names its ports; whether one is free shows only on opening.
        bool present = false;
        for (const QSerialPortInfo& info : available)
            present = present || info.portName().toStdString() == device.value;
        if (present) {
            state = "present";
        } else if (bound) {
            state = "missing";
            findings.fault(port);
        } else {
            state = "absent (nothing bound)";
        }
#else
        const QFileInfo info = infoOf(device.value);
        if (!info.exists()) {
            if (bound) {
                state = "missing";
                findings.fault(port);
            } else {
                state = "absent (nothing bound)";
            }
        } else if (info.isReadable() && info.isWritable()) {
            state = "usable";
        } else {
            const std::string group = info.group().toStdString();
            state = "you may not read and write it";
            if (!group.empty() && info.permission(QFile::ReadGroup | QFile::WriteGroup)) {
                state += ": join the group " + group + " (and log in again)";
            } else {
                state += " (its group " + group + " may not either)";
            }
            findings.fault(port);
        }
#endif
        table.add(port, device.value, {origin(device, files), state});
    }
}

void instruments(const StationSettings& settings, const std::vector<std::string>& files,
                 std::ostream& out) {
    out << "Instruments\n";
    const auto named = settings.instruments();
    if (named.empty()) out << "  none named\n";
    Table table(out, {kNameWidth, kDeviceWidth});
    for (const auto& [port, instrument, file] : named)
        table.add(port, instrument, {origin({instrument, Setting::From::File, file}, files)});
}

void gpibLibrary(const StationSettings& settings, const std::vector<std::string>& files,
                 std::ostream& out, Findings& findings) {
    out << "GPIB driver library (gpibmeter)\n";
    const Setting library = settings.gpibLibrarySetting();
    Table table(out, {kNameWidth, kValueWidth});
    table.add("library", shownPath(library.value), {origin(library, files)});
    auto loaded = loadSharedLibrary(library.value);
    if (!loaded) {
        if (library.from == Setting::From::Default) {
            table.add("state", "not installed", {"(needed only with a GPIB meter)"});
        } else {
            table.add("state", "does not load");
            findings.fault("GPIB library");
        }
        return;
    }
    // The driver's own look-up of the calls, on the library loaded above.
    GpibDriver driver(library.value, [&](const std::string&) { return std::move(loaded); });
    if (const auto problem = driver.bind()) {
        std::string text = utf8FromWindows1252(*problem);
        if (const auto end = text.find(" Quitting the Program!"); end != std::string::npos)
            text.erase(end);
        table.add("state", "loads", {text});
        findings.fault("GPIB library");
        return;
    }
    std::string calls;
    for (const char* name : gpibNames().required) {
        calls += (calls.empty() ? "" : ", ") + std::string(name);
    }
    table.add("state", "loads", {"has " + calls});
}

void historyFile(const StationSettings& settings, const std::vector<std::string>& files,
                 std::ostream& out, Findings& findings) {
    out << "History file\n";
    const auto history = historyFileSetting(settings);
    Table table(out, {kNameWidth, kValueWidth});
    if (!history) {
        table.add("file", "none", {"switched off (CALTRIM_HISTORY is empty)"});
        return;
    }
    const std::string& path = history->value;
    table.add("file", shownPath(path), {origin(*history, files)});
    const QFileInfo info = infoOf(path);
    if (info.exists()) {
        if (!info.isFile()) {
            table.add("state", "not a regular file");
            findings.fault("history file");
        } else if (!info.isWritable()) {
            table.add("state", "cannot be appended", {"you may not write it"});
            findings.fault("history file");
        } else {
            table.add("state", "can be appended");
        }
        return;
    }
    // The programs make the file and its folders: the nearest folder that is
    // there must take them.
    fs::path folder = pathFromUtf8(path).parent_path();
    std::error_code ec;
    while (!folder.empty() && !fs::exists(folder, ec) && folder != folder.parent_path()) {
        folder = folder.parent_path();
    }
    if (folder.empty()) folder = ".";
    const QFileInfo parent = infoOf(utf8FromPath(folder));
    if (parent.isDir() && parent.isWritable()) {
        table.add("state", "not there yet", {"made at the first adjustment"});
    } else {
        table.add("state", "cannot be made",
                  {shownPath(utf8FromPath(folder)) + " is not a folder you may write"});
        findings.fault("history file");
    }
}

const char* modelName(Model model) {
    return model == Model::K615 ? "K615/K819" : "E367";
}

std::string aModel(Model model) {
    return (model == Model::K615 ? "a " : "an ") + std::string(modelName(model));
}

// The firmware that `model`'s programs read from the reply to its identity
// query, when the reply is an identity of that model: a K615/K819's holds
// its version in front (identityShape); an E367's may be too short to hold
// one, and its programs then take version 5 (firmwareFromReply). A refusal
// or a reply not read whole is no identity.
std::optional<std::string> identityFirmware(Model model, const SendResult& sent) {
    if (sent.outcome != kAcceptedOutcome || sent.joined) return std::nullopt;
    if (model == Model::K615) {
        if (!identityShape(sent.reply)) return std::nullopt;
        return sent.reply.substr(0, 4);
    }
    const auto firmware = tester::firmwareFromReply(sent.reply);
    if (!firmware) return std::nullopt;
    const std::string text = tester::firmwareText(firmware, Regional{});
    if (identityShape(sent.reply)) return text;
    return "none in the reply, taken as " + text;
}

// Sends the identity query of `model` and checks that its reply is that
// model's identity; when it is not but a reply came, the other model's query
// tells which calibrator answers.
void probe(RunStationSettings& run, int port, Model model, std::ostream& out, Findings& findings) {
    out << "Probe\n";
    const std::string query = identityQuery(model);
    const SendResult sent = sendCommand(run, port, query, model);
    printSent(sent, port, query, out);
    if (sent.outcome == kPortErrorOutcome || sent.reply.empty()) {
        findings.fault("the probe of COM" + std::to_string(port));
        return;
    }
    if (const auto firmware = identityFirmware(model, sent)) {
        out << "  identity " << modelName(model) << ", firmware " << *firmware << "\n";
        return;
    }
    out << "  identity none: the reply is no " << modelName(model) << " identity\n";
    const Model other = model == Model::K615 ? Model::E367 : Model::K615;
    const std::string otherQuery = identityQuery(other);
    const SendResult second = sendCommand(run, port, otherQuery, other);
    if (const auto firmware = identityFirmware(other, second)) {
        out << "  answers  as " << aModel(other) << ": \"" << otherQuery
            << "\" gets its identity, firmware " << *firmware << " (probe with --model "
            << (other == Model::K615 ? "k615" : "e367") << ")\n";
    } else {
        out << "  answers  as neither: \"" << otherQuery << "\" gets no " << modelName(other)
            << " identity either\n";
    }
    findings.fault("the probe of COM" + std::to_string(port));
}

} // namespace

int runDoctor(std::optional<int> probePort, Model model, std::ostream& out) {
    // What is wrong with the files is told in the report, not as warnings.
    std::ostringstream warnings;
    RunStationSettings run(warnings);
    const std::vector<std::string> files = stationSettingsFiles();
    const StationSettings& settings = run.get();
    Findings findings;
    settingsFiles(settings, out, findings);
    stationName(settings, files, out);
    serialPorts(settings, files, out, findings);
    instruments(settings, files, out);
    gpibLibrary(settings, files, out, findings);
    historyFile(settings, files, out, findings);
    if (probePort) probe(run, *probePort, model, out, findings);
    if (!findings.warnings.empty()) out << "Warnings: " << listed(findings.warnings) << ".\n";
    if (findings.problems.empty()) {
        out << "The station can run the suite.\n";
        return 0;
    }
    out << "Not usable: " << listed(findings.problems) << ".\n";
    return 1;
}

} // namespace caltrim::extctrl
