#include "platform/station_settings.h"

#include <QSettings>
#include <QString>
#include <QSysInfo>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "core/gpib_binding.h"
#include "core/regular_file.h"
#include "core/system_text.h"
#include "platform/qt_text.h"

namespace caltrim {
namespace {

std::optional<std::string> environmentValue(const std::string& name) {
    auto text = environmentText(name.c_str());
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// A port's key as the programs ask for it ("ports/COM12", "instruments/COM12"),
// however the file spells it ("Ports/com12"): port names on Windows know no
// case.
std::string settingsKey(const QString& key) {
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    if (slash > 0) {
        for (const char* group : {"ports", "instruments"}) {
            if (key.left(slash).compare(QLatin1String(group), Qt::CaseInsensitive) == 0)
                return group + ("/" + key.mid(slash + 1).toUpper().toStdString());
        }
    }
    return key.toStdString();
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

constexpr const char* kLineBreak = "holds a line break: the file seems to end its lines with CR "
                                   "alone; save it with LF or CR LF line ends";

// A line as a message quotes it: a CR in it shown as \r, lest it send the
// terminal's cursor back over the message.
std::string quotedLine(const std::string& line) {
    std::string shown;
    for (const char c : line) {
        if (c == '\r') {
            shown += "\\r";
        } else {
            shown += c;
        }
    }
    return shown;
}

// QSettings passes over lines it cannot read without a word; each such line
// of the file's text is named here.
void reportMalformedLines(const std::string& path, const std::string& text,
                          std::ostream& warnings) {
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (const std::string fault = iniLineFault(line); !fault.empty()) {
            warnings << "caltrim: station settings " << path << ", line " << number << ": \""
                     << quotedLine(line) << "\" " << fault << "; line ignored\n";
        }
    }
}

std::string settingsFile(QSettings::Scope scope) {
    return QSettings(QSettings::IniFormat, scope, "caltrim", "caltrim").fileName().toStdString();
}

} // namespace

std::string iniLineFault(const std::string& line) {
    const std::string text = trimmed(line);
    if (text.empty()) return {};
    // A CR within the line: the lines after it went into this one. Only a
    // value may hold it (a wrong value, but one that iniValueFault names by
    // its key).
    const bool entry = text.front() != ';' && text.front() != '#' && text.front() != '[';
    if (text.find('\r') < (entry ? text.find('=') : std::string::npos)) return kLineBreak;
    if (text.front() == ';' || text.front() == '#') return {};
    if (text.front() == '[') {
        if (text.back() != ']') return "is a group without its closing \"]\"";
        if (trimmed(text.substr(1, text.size() - 2)).empty()) return "is a group without a name";
        return {};
    }
    const auto equals = text.find('=');
    if (equals == std::string::npos) return "is not key=value, a [group] or a comment";
    if (trimmed(text.substr(0, equals)).empty()) return "has no key before \"=\"";
    return {};
}

std::string iniValueFault(const std::string& value) {
    if (value.find_first_of("\r\n") != std::string::npos) return kLineBreak;
    return {};
}

std::string iniValueDoubt(const std::string& value) {
    // The pair of quotes around a value is gone by now, so an odd count is
    // an odd count in the file too.
    if (std::count(value.begin(), value.end(), '"') % 2 != 0)
        return "holds a double quote without its pair (other software may read the lines "
               "after it as part of the value); write the value without it";
    return {};
}

std::vector<std::string> stationSettingsFiles() {
    return {settingsFile(QSettings::UserScope), settingsFile(QSettings::SystemScope)};
}

StationSettings StationSettings::load(std::ostream& warnings) {
    return StationSettings(stationSettingsFiles(), warnings);
}

namespace {

// Whether `path` names a file already in `read` (the user's and the
// machine's settings folders can be one and the same).
bool alreadyRead(const std::vector<std::string>& read, const std::string& path) {
    for (const std::string& earlier : read) {
        std::error_code ec;
        if (earlier == path ||
            std::filesystem::equivalent(pathFromUtf8(earlier), pathFromUtf8(path), ec))
            return true;
    }
    return false;
}

} // namespace

StationSettings::StationSettings(const std::vector<std::string>& files, std::ostream& warnings) {
    std::vector<std::string> read;
    for (const std::string& path : files) {
        // A file named twice is read once, and its bad lines named once.
        if (alreadyRead(read, path)) continue;
        read.push_back(path);
        // Only a regular file is read, and the look never waits (a FIFO,
        // a device); anything else counts as a file that cannot be read.
        const FileText text = readRegularFile(path);
        if (!text.ok) continue;
        reportMalformedLines(path, text.text, warnings);
        for (const auto& [key, value] : iniValues(text.text)) {
            if (!value.empty()) values_.emplace(key, std::pair(value, path));
        }
    }
}

std::map<std::string, std::string> iniValues(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    std::string group;
    for (int number = 1; std::getline(in, line); ++number) {
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!iniLineFault(line).empty()) continue;
        const std::string entry = trimmed(line);
        if (entry.empty() || entry.front() == ';' || entry.front() == '#') continue;
        if (entry.front() == '[') {
            group = trimmed(entry.substr(1, entry.size() - 2));
            // Keys of [General] are keys of no group.
            if (group == "General") group.clear();
            continue;
        }
        const auto equals = entry.find('=');
        std::string value = trimmed(entry.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        const std::string key = trimmed(entry.substr(0, equals));
        // A key written twice: the later line holds.
        values[settingsKey(QString::fromStdString(group.empty() ? key : group + "/" + key))] =
            value;
    }
    return values;
}

std::optional<std::string> StationSettings::value(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second.first;
}

std::optional<std::string> StationSettings::fileOf(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second.second;
}

Setting StationSettings::setting(const std::string& variable, const std::string& key,
                                 std::string fallback) const {
    if (auto text = environmentValue(variable))
        return {*text, Setting::From::Environment, variable};
    if (const auto found = values_.find(key); found != values_.end())
        return {found->second.first, Setting::From::File, found->second.second};
    return {std::move(fallback), Setting::From::Default, {}};
}

Setting StationSettings::portSetting(int n) const {
    const std::string name = "COM" + std::to_string(n);
#ifdef _WIN32
    std::string fallback = name;
#else
    std::string fallback = "/dev/ttyS" + std::to_string(n - 1);
#endif
    return setting("CALTRIM_" + name, "ports/" + name, std::move(fallback));
}

Setting StationSettings::gpibLibrarySetting() const {
    return setting("CALTRIM_GPIB_LIBRARY", "gpib/library", kDefaultGpibLibrary);
}

Setting StationSettings::stationNameSetting() const {
    std::string host = QSysInfo::machineHostName().toStdString();
    if (host.empty()) host = "this station";
    return setting("CALTRIM_STATION", "station/name", std::move(host));
}

std::string StationSettings::instrument(const std::string& port) const {
    if (port.empty()) return {};
    return value(settingsKey(QStringLiteral("instruments/") + QString::fromStdString(port)))
        .value_or(std::string());
}

std::vector<StationSettings::NamedInstrument> StationSettings::instruments() const {
    const std::string group = "instruments/";
    std::vector<NamedInstrument> named;
    for (auto it = values_.lower_bound(group);
         it != values_.end() && it->first.compare(0, group.size(), group) == 0; ++it)
        named.push_back({it->first.substr(group.size()), it->second.first, it->second.second});
    return named;
}

const StationSettings& RunStationSettings::get() {
    if (!settings_) settings_ = StationSettings::load(*warnings_);
    return *settings_;
}

std::optional<std::string> stationSetting(const std::string& key) {
    return StationSettings::load(std::cerr).value(key);
}

std::string portDevice(int n) {
    return StationSettings::load(std::cerr).portDevice(n);
}

std::string gpibLibrary() {
    return StationSettings::load(std::cerr).gpibLibrary();
}

std::string stationName() {
    return StationSettings::load(std::cerr).stationName();
}

} // namespace caltrim
