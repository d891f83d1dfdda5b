// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/station_settings.h"

#include <QSysInfo>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <sstream>

#include "core/text_util.h"
#include "platform/qt_text.h"
#include "system/gpib_binding.h"
#include "system/regular_file.h"
#include "system/system_text.h"

#ifdef _WIN32
#include "system/windows_api.h"
#include <shlobj.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace caltrim {
namespace {

std::optional<std::string> environmentValue(const std::string& name) {
    auto text = environmentText(name.c_str());
    if (!text || text->empty()) return std::nullopt;
    return text;
}

std::string asciiUpper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// [General] (in any case) holds the keys of no group.
bool noGroup(const std::string& group) {
    return group.empty() || asciiLower(group) == "general";
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

constexpr const char* kLineBreak = "holds a line break: the file seems to end its lines with CR "
                                   "alone; save it with LF or CR LF line ends";

// A line as a message quotes it: a CR in it shown as \r, lest it send the
// terminal's cursor back over the message, and a NUL byte as \0.
std::string quotedLine(const std::string& line) {
    std::string shown;
    for (const char c : line) {
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\0') {
            shown += "\\0";
        } else {
            shown += c;
        }
    }
    return shown;
}

// Calls `visit(number, line)` for each line of a file's text: numbered from
// 1, without the byte-order mark in front of the first line and without the
// CR of a CR LF end.
template <class Visit> void forEachLine(const std::string& text, Visit visit) {
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        visit(number, line);
    }
}

// Each line of the file's text that iniLineFault finds fault with:
// "<path>, line <n>: "<line>" <fault>; line ignored".
std::vector<std::string> malformedLines(const std::string& path, const std::string& text) {
    std::vector<std::string> lines;
    forEachLine(text, [&](int number, const std::string& line) {
        if (const std::string fault = iniLineFault(line); !fault.empty()) {
            lines.push_back(path + ", line " + std::to_string(number) + ": \"" + quotedLine(line) +
                            "\" " + fault + "; line ignored");
        }
    });
    return lines;
}

constexpr const char* kWarningPrefix = "caltrim: station settings ";

// A group line ([group], `key` empty) or a key=value line of a settings
// file, its names as written; a key line holds the group it stands under.
struct IniEntry {
    int line = 0;
    std::string group, key, value;
};

// The group and key lines of a file's text that iniLineFault passes.
std::vector<IniEntry> iniEntries(const std::string& text) {
    std::vector<IniEntry> entries;
    std::string group;
    forEachLine(text, [&](int number, const std::string& line) {
        if (!iniLineFault(line).empty()) return;
        const std::string entry = trimmed(line);
        if (entry.empty() || entry.front() == ';' || entry.front() == '#') return;
        if (entry.front() == '[') {
            group = trimmed(entry.substr(1, entry.size() - 2));
            entries.push_back({number, group, {}, {}});
            return;
        }
        const auto equals = entry.find('=');
        std::string value = trimmed(entry.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        entries.push_back({number, group, trimmed(entry.substr(0, equals)), std::move(value)});
    });
    return entries;
}

// The keys the programs read. A numbered key is its prefix and a whole
// number from `low` to `high` written without leading zeros ("COM3"), as the
// programs name their ports.
struct KnownKey {
    const char* group;
    const char* key;
    bool numbered = false;
    int low = 0, high = 0;
    // How a message names a numbered key.
    const char* pattern = "";
    // What follows the number ("COM1.serial").
    const char* suffix = "";
};

constexpr KnownKey kKnownKeys[] = {
    {"ports", "COM", true, 1, std::numeric_limits<int>::max(), "COM<n> for n from 1"},
    {"gpib", "library"},
    {"history", "path"},
    {"instruments", "COM", true, 1, std::numeric_limits<int>::max(), "COM<n> for n from 1"},
    {"instruments", "GPIB", true, 0, 30, "GPIB<address> for an address from 0 to 30"},
    {"instruments", "COM", true, 1, std::numeric_limits<int>::max(), "COM<n>.serial for n from 1",
     ".SERIAL"},
    {"instruments", "GPIB", true, 0, 30, "GPIB<address>.serial for an address from 0 to 30",
     ".SERIAL"},
    {"station", "name"},
};

// The whole number of `digits` (digits only), when it fits an int.
std::optional<int> digitsNumber(const std::string& digits) {
    int number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

// Whether `key` (in any case) is `known`.
bool isKey(const KnownKey& known, const std::string& key) {
    if (!known.numbered) return asciiLower(key) == known.key;
    std::string upper = asciiUpper(key);
    const std::string prefix = known.key, suffix = known.suffix;
    if (upper.rfind(prefix, 0) != 0) return false;
    if (upper.size() < prefix.size() + suffix.size() ||
        upper.compare(upper.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    upper.resize(upper.size() - suffix.size());
    const std::string digits = upper.substr(prefix.size());
    const auto number = digitsNumber(digits);
    return number && std::to_string(*number) == digits && *number >= known.low &&
           *number <= known.high;
}

// The edit distance of two texts without regard to case: letters put in,
// left out, changed, or two neighbours swapped, one step each.
std::size_t editDistance(const std::string& a, const std::string& b) {
    const std::string x = asciiLower(a), y = asciiLower(b);
    // rows[i][j]: the distance of x's first i and y's first j characters.
    std::vector<std::vector<std::size_t>> rows(x.size() + 1,
                                               std::vector<std::size_t>(y.size() + 1));
    for (std::size_t i = 0; i <= x.size(); ++i)
        rows[i][0] = i;
    for (std::size_t j = 0; j <= y.size(); ++j)
        rows[0][j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t change = x[i - 1] == y[j - 1] ? 0 : 1;
            rows[i][j] =
                std::min({rows[i - 1][j] + 1, rows[i][j - 1] + 1, rows[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
                rows[i][j] = std::min(rows[i][j], rows[i - 2][j - 2] + 1);
        }
    }
    return rows[x.size()][y.size()];
}

// A known name near enough to a misspelt one to offer it: at most two steps
// away ("gbip" for "gpib", "histroy" for "history").
bool closeEnough(std::size_t distance) {
    return distance <= 2;
}

// The known name of `known` nearest to `key` and how far it is: a numbered
// key keeps the number written after its prefix ("CMO3" is near "COM3",
// "COM03" too); without a number that fits it has no nearest name.
std::optional<std::pair<std::size_t, std::string>> nearestName(const KnownKey& known,
                                                               const std::string& key) {
    if (!known.numbered) return std::pair(editDistance(key, known.key), std::string(known.key));
    const auto digits = key.find_first_of("0123456789");
    if (digits == std::string::npos) return std::nullopt;
    const auto number = digitsNumber(key.substr(digits));
    if (!number || *number < known.low || *number > known.high) return std::nullopt;
    const std::string name = known.key + std::to_string(*number);
    return std::pair(editDistance(key, name), name);
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return list;
}

std::string groupNames() {
    std::vector<std::string> names;
    for (const KnownKey& known : kKnownKeys) {
        const std::string name = "[" + std::string(known.group) + "]";
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return listed(names);
}

// What `group` holds: "path", "COM<n> for n from 1 and GPIB<address> ...".
std::string keyNames(const std::string& group) {
    std::vector<std::string> names;
    for (const KnownKey& known : kKnownKeys) {
        if (known.group == group) names.emplace_back(known.numbered ? known.pattern : known.key);
    }
    return listed(names);
}

bool knownGroup(const std::string& group) {
    return noGroup(group) || !keyNames(asciiLower(group)).empty();
}

// Why `group` is no group, with the nearest group when one is near.
std::string unknownGroup(const std::string& group) {
    std::string nearest;
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (const KnownKey& known : kKnownKeys) {
        if (const std::size_t distance = editDistance(group, known.group); distance < best) {
            best = distance;
            nearest = known.group;
        }
    }
    const std::string what = "[" + group + "] is no group of the station settings";
    if (closeEnough(best)) return what + "; did you mean [" + nearest + "]?";
    return what + " (they are " + groupNames() + ")";
}

// Why `key` under `group` (a known one, or none) is no key, with the nearest
// key when one is near.
std::string unknownKey(const std::string& group, const std::string& key) {
    const std::string canonical = noGroup(group) ? std::string() : asciiLower(group);
    const KnownKey* nearest = nullptr;
    std::string name;
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (const KnownKey& known : kKnownKeys) {
        if (!canonical.empty() && known.group != canonical) continue;
        if (const auto found = nearestName(known, key); found && found->first < best) {
            best = found->first;
            nearest = &known;
            name = found->second;
        }
    }
    const bool close = nearest != nullptr && closeEnough(best);
    if (canonical.empty()) {
        // A key of no group is offered with its group.
        const std::string what = key + " stands in no group";
        if (close) return what + "; did you mean [" + nearest->group + "] " + name + "?";
        return what + " (the groups are " + groupNames() + ")";
    }
    const std::string what = key + " under [" + group + "] is no key of the station settings";
    if (close) return what + "; did you mean " + name + "?";
    return what + " ([" + canonical + "] holds " + keyNames(canonical) + ")";
}

// caltrim/caltrim.ini in `folder`.
std::string settingsFileIn(const std::filesystem::path& folder) {
    return utf8FromPath((folder / "caltrim" / "caltrim.ini").lexically_normal());
}

#ifdef _WIN32

// A folder the shell knows (the user's roaming application data, the
// machine's program data), whether or not it is there yet.
std::filesystem::path knownFolder(int csidl, const wchar_t* fallback) {
    wchar_t path[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT,
                         path) == S_OK &&
        path[0] != L'\0')
        return path;
    return fallback;
}

#else

// An environment variable that names an absolute path (the XDG base
// directories ignore a relative one).
std::optional<std::string> absolutePath(const char* variable) {
    auto text = environmentText(variable);
    if (!text || text->empty() || text->front() != '/') return std::nullopt;
    return text;
}

// $HOME, else the user's home in the password database, else "/".
std::filesystem::path homeFolder() {
    if (auto home = absolutePath("HOME")) return pathFromUtf8(*home);
    if (const passwd* entry = ::getpwuid(::getuid());
        entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
        return entry->pw_dir;
    return "/";
}

#endif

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
    // A path holds no NUL: the system would take it to end there, and open
    // another file or device than the one written.
    if (text.find('\0') != std::string::npos)
        return "holds a NUL byte (a path would be cut short at it)";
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
    // The names only: the toolkit's settings class would read both files on
    // being made, before the checks of readSettingsFile.
#ifdef _WIN32
    return {settingsFileIn(knownFolder(CSIDL_APPDATA, L"C:\\temp\\caltrim-user")),
            settingsFileIn(knownFolder(CSIDL_COMMON_APPDATA, L"C:\\temp\\caltrim-common"))};
#else
    const auto user = absolutePath("XDG_CONFIG_HOME");
    std::filesystem::path system = "/etc/xdg";
    if (const auto dirs = environmentText("XDG_CONFIG_DIRS")) {
        // The first absolute folder of the list.
        std::istringstream list(*dirs);
        for (std::string folder; std::getline(list, folder, ':');) {
            if (!folder.empty() && folder.front() == '/') {
                system = pathFromUtf8(folder);
                break;
            }
        }
    }
    return {settingsFileIn(user ? pathFromUtf8(*user) : homeFolder() / ".config"),
            settingsFileIn(system)};
#endif
}

SettingsFile readSettingsFile(const std::string& path) {
    SettingsFile file;
    file.path = path;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(pathFromUtf8(path), ec)))
        return file;
    file.state = SettingsFile::State::Refused;
    // Only a regular file is opened, and the open never waits (a FIFO, a
    // device).
    RegularFile opened = RegularFile::open(path, RegularFile::Mode::Read);
    if (!opened.isOpen()) {
        file.reason = opened.reason();
        return file;
    }
    // One byte more than the largest file tells a larger one, whatever its
    // size.
    std::string text;
    char block[65536];
    while (text.size() <= kMaxSettingsFileBytes) {
        const std::size_t wanted = std::min(sizeof block, kMaxSettingsFileBytes + 1 - text.size());
        const long long got = opened.read(block, wanted);
        if (got < 0) {
            file.reason = opened.reason();
            return file;
        }
        if (got == 0) break;
        text.append(block, static_cast<std::size_t>(got));
    }
    if (text.size() > kMaxSettingsFileBytes) {
        file.reason = "larger than 1 MiB";
        return file;
    }
    file.state = SettingsFile::State::Read;
    file.text = std::move(text);
    return file;
}

StationSettings StationSettings::load(std::ostream& warnings) {
    return StationSettings(stationSettingsFiles(), warnings);
}

namespace {

// The file of `found` that `path` names too (the user's and the machine's
// settings folders can be one and the same), if any.
const SettingsFile* foundBefore(const std::vector<SettingsFile>& found, const std::string& path) {
    for (const SettingsFile& earlier : found) {
        if (earlier.state == SettingsFile::State::Missing || earlier.again) continue;
        std::error_code ec;
        if (earlier.path == path ||
            std::filesystem::equivalent(pathFromUtf8(earlier.path), pathFromUtf8(path), ec))
            return &earlier;
    }
    return nullptr;
}

} // namespace

StationSettings::StationSettings(const std::vector<std::string>& files, std::ostream& warnings) {
    for (const std::string& path : files) {
        // A file named twice is read once, and what is wrong with it named
        // once.
        if (const SettingsFile* earlier = foundBefore(files_, path)) {
            SettingsFile again;
            again.path = path;
            again.state = earlier->state;
            again.reason = earlier->reason;
            again.again = true;
            files_.push_back(std::move(again));
            continue;
        }
        SettingsFile file = readSettingsFile(path);
        if (file.state == SettingsFile::State::Refused) {
            warnings << kWarningPrefix << path << " not used: " << file.reason << "\n";
        } else if (file.state == SettingsFile::State::Read) {
            file.badLines = malformedLines(path, file.text);
            for (const std::string& line : file.badLines)
                warnings << kWarningPrefix << line << "\n";
            for (const auto& [key, value] : iniValues(file.text)) {
                if (!value.empty()) values_.emplace(key, std::pair(value, path));
            }
        }
        files_.push_back(std::move(file));
    }
}

std::string settingsKey(const std::string& group, const std::string& key) {
    if (noGroup(group)) return asciiLower(key);
    const std::string name = asciiLower(group);
    // Port names on Windows know no case either; the programs write them in
    // capitals.
    const bool ports = name == "ports" || name == "instruments";
    return name + "/" + (ports ? asciiUpper(key) : asciiLower(key));
}

std::map<std::string, std::string> iniValues(const std::string& text) {
    std::map<std::string, std::string> values;
    for (const IniEntry& entry : iniEntries(text)) {
        // A key written twice: the later line holds.
        if (!entry.key.empty()) values[settingsKey(entry.group, entry.key)] = entry.value;
    }
    return values;
}

std::vector<UnknownSetting> unknownSettings(const std::string& text) {
    std::vector<UnknownSetting> unknown;
    for (const IniEntry& entry : iniEntries(text)) {
        if (!knownGroup(entry.group)) {
            // Its keys go with it.
            if (entry.key.empty())
                unknown.push_back({entry.line, "[" + entry.group + "]", unknownGroup(entry.group)});
            continue;
        }
        if (entry.key.empty()) continue;
        const std::string group = noGroup(entry.group) ? std::string() : asciiLower(entry.group);
        const bool known =
            std::any_of(std::begin(kKnownKeys), std::end(kKnownKeys), [&](const KnownKey& key) {
                return key.group == group && isKey(key, entry.key);
            });
        if (!known)
            unknown.push_back({entry.line,
                               (group.empty() ? "" : "[" + entry.group + "] ") + entry.key,
                               unknownKey(entry.group, entry.key)});
    }
    return unknown;
}

namespace {

// "group/key" in any case, as settingsKey writes it.
std::string lookupKey(const std::string& key) {
    const auto slash = key.find('/');
    if (slash == std::string::npos) return settingsKey({}, key);
    return settingsKey(key.substr(0, slash), key.substr(slash + 1));
}

} // namespace

std::optional<std::string> StationSettings::value(const std::string& key) const {
    const auto found = values_.find(lookupKey(key));
    if (found == values_.end()) return std::nullopt;
    return found->second.first;
}

std::optional<std::string> StationSettings::fileOf(const std::string& key) const {
    const auto found = values_.find(lookupKey(key));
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
    return value("instruments/" + port).value_or(std::string());
}

namespace {

constexpr std::string_view kSerialSuffix = ".SERIAL";

bool serialKey(std::string_view key) {
    return key.size() > kSerialSuffix.size() &&
           key.substr(key.size() - kSerialSuffix.size()) == kSerialSuffix;
}

bool wordCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::string StationSettings::instrumentSerial(const std::string& port) const {
    if (port.empty()) return {};
    if (auto serial = value("instruments/" + port + std::string(kSerialSuffix))) {
        return trimmed(*serial);
    }
    // The word after "SN" or "S/N" in the name.
    const std::string name = instrument(port);
    std::istringstream words(name);
    std::string word, before;
    while (words >> word) {
        const std::string upper = asciiUpper(before);
        if (upper == "SN" || upper == "S/N" || upper == "SN:" || upper == "S/N:") return word;
        before = word;
    }
    return {};
}

bool mentionsSerial(const std::string& identity, const std::string& serial) {
    if (serial.empty()) return true;
    const std::string text = asciiUpper(identity), wanted = asciiUpper(serial);
    for (std::size_t at = text.find(wanted); at != std::string::npos;
         at = text.find(wanted, at + 1)) {
        const bool startsWord = at == 0 || !wordCharacter(text[at - 1]);
        const std::size_t end = at + wanted.size();
        const bool endsWord = end == text.size() || !wordCharacter(text[end]);
        if (startsWord && endsWord) return true;
    }
    return false;
}

std::vector<StationSettings::NamedInstrument> StationSettings::instruments() const {
    const std::string group = "instruments/";
    std::vector<NamedInstrument> named;
    for (auto it = values_.lower_bound(group);
         it != values_.end() && it->first.compare(0, group.size(), group) == 0; ++it) {
        // A serial number belongs to its instrument's entry.
        if (serialKey(it->first)) continue;
        named.push_back({it->first.substr(group.size()), it->second.first, it->second.second});
    }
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
