// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/extctrl/doctor.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <iomanip>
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

std::ostream& row(std::ostream& out, const std::string& name, const std::string& value,
                  int width = 34) {
    return out << "  " << std::left << std::setw(8) << name << " " << std::setw(width)
               << shown(value) << " ";
}

// A row with nothing after its value.
void lastRow(std::ostream& out, const std::string& name, const std::string& value) {
    out << "  " << std::left << std::setw(8) << name << " " << shown(value) << "\n";
}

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
               setting.where;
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
                out << "  bad value " << path << ", " << keyInFile(key) << " " << fault << "\n";
                bad = true;
            } else if (const std::string doubt = iniValueDoubt(value); !doubt.empty()) {
                out << "  warning  " << path << ", " << keyInFile(key) << " " << doubt << "\n";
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
            out << "  unknown  " << path << ", line " << unknown.line << ": "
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
    for (std::size_t i = 0; i < files.size(); ++i) {
        const SettingsFile& file = files[i];
        const char* name = i == 0 ? "user" : "system";
        switch (file.state) {
        case SettingsFile::State::Missing:
            row(out, name, file.path) << "not there\n";
            break;
        case SettingsFile::State::Read:
            row(out, name, file.path) << "read\n";
            if (!file.again) texts.emplace_back(file.path, file.text);
            break;
        case SettingsFile::State::Refused:
            // Not opened, or read no further than the largest file taken.
            row(out, name, file.path) << "not used: " << file.reason << "\n";
            findings.fault(std::string(name) + " settings file");
            break;
        }
    }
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
    row(out, "name", name.value) << origin(name, files) << "\n";
}

void serialPorts(const StationSettings& settings, const std::vector<std::string>& files,
                 std::ostream& out, Findings& findings) {
    out << "Serial ports\n";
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
        row(out, port, device.value, 20) << std::setw(26) << origin(device, files) << " ";
        const bool bound = device.from != Setting::From::Default;
#ifdef _WIN32
        // Windows names its ports; whether one is free shows only on opening.
        bool present = false;
        for (const QSerialPortInfo& info : available)
            present = present || info.portName().toStdString() == device.value;
        if (present) {
            out << "present\n";
        } else if (bound) {
            out << "missing\n";
            findings.fault(port);
        } else {
            out << "absent (nothing bound)\n";
        }
#else
        const QFileInfo info = infoOf(device.value);
        if (!info.exists()) {
            if (bound) {
                out << "missing\n";
                findings.fault(port);
            } else {
                out << "absent (nothing bound)\n";
            }
        } else if (info.isReadable() && info.isWritable()) {
            out << "usable\n";
        } else {
            const std::string group = info.group().toStdString();
            out << "you may not read and write it";
            if (!group.empty() && info.permission(QFile::ReadGroup | QFile::WriteGroup)) {
                out << ": join the group " << group << " (and log in again)";
            } else {
                out << " (its group " << group << " may not either)";
            }
            out << "\n";
            findings.fault(port);
        }
#endif
    }
}

void instruments(const StationSettings& settings, const std::vector<std::string>& files,
                 std::ostream& out) {
    out << "Instruments\n";
    const auto named = settings.instruments();
    if (named.empty()) out << "  none named\n";
    for (const auto& [port, instrument, file] : named)
        row(out, port, instrument, 20)
            << origin({instrument, Setting::From::File, file}, files) << "\n";
}

void gpibLibrary(const StationSettings& settings, const std::vector<std::string>& files,
                 std::ostream& out, Findings& findings) {
    out << "GPIB driver library (gpibmeter)\n";
    const Setting library = settings.gpibLibrarySetting();
    row(out, "library", library.value) << origin(library, files) << "\n";
    auto loaded = loadSharedLibrary(library.value);
    if (!loaded) {
        if (library.from == Setting::From::Default) {
            row(out, "state", "not installed") << "(needed only with a GPIB meter)\n";
        } else {
            lastRow(out, "state", "does not load");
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
        row(out, "state", "loads") << text << "\n";
        findings.fault("GPIB library");
        return;
    }
    std::string calls;
    for (const char* name : gpibNames().required) {
        calls += (calls.empty() ? "" : ", ") + std::string(name);
    }
    row(out, "state", "loads") << "has " << calls << "\n";
}

void historyFile(const StationSettings& settings, const std::vector<std::string>& files,
                 std::ostream& out, Findings& findings) {
    out << "History file\n";
    const auto history = historyFileSetting(settings);
    if (!history) {
        row(out, "file", "none") << "switched off (CALTRIM_HISTORY is empty)\n";
        return;
    }
    const std::string& path = history->value;
    row(out, "file", path) << origin(*history, files) << "\n";
    const QFileInfo info = infoOf(path);
    if (info.exists()) {
        if (!info.isFile()) {
            lastRow(out, "state", "not a regular file");
            findings.fault("history file");
        } else if (!info.isWritable()) {
            row(out, "state", "cannot be appended") << "you may not write it\n";
            findings.fault("history file");
        } else {
            lastRow(out, "state", "can be appended");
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
        row(out, "state", "not there yet") << "made at the first adjustment\n";
    } else {
        row(out, "state", "cannot be made")
            << utf8FromPath(folder) << " is not a folder you may write\n";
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
