// SPDX-License-Identifier: GPL-3.0-or-later
// Station settings: what a lab sets once per bench PC, in Qt's INI format.
// The per-user file (on Linux $XDG_CONFIG_HOME/caltrim/caltrim.ini, by
// default ~/.config/caltrim/caltrim.ini) is read first, then the system-wide
// file (/etc/xdg/caltrim/caltrim.ini, or the first folder of
// $XDG_CONFIG_DIRS); a key in the per-user file wins. Keys:
//
//     [ports]
//     COM1=/dev/ttyUSB0
//     [gpib]
//     library=/usr/lib/libgpib.so.0
//     [history]
//     path=/srv/caltrim/history.jsonl
//     [instruments]
//     COM1=K819 SN 123456
//     COM1.serial=123456
//     GPIB22=34401A SN 3146A01234
//     [station]
//     name=Bench 4
//
// Group and key names know no case ("[History] Path=" is history/path,
// "[ports] com3=" is ports/COM3); values are read as written. Environment
// variables (CALTRIM_COM<n>, CALTRIM_GPIB_LIBRARY, CALTRIM_STATION) win over
// both files. A missing file counts as empty. A file is read only when it is
// a regular file of at most 1 MiB, and never through the toolkit (which would
// wait on a FIFO for ever and read a file of any size whole); any other is
// named on standard error and none of its settings is used. A malformed line
// (a NUL byte in it among others) is named there too and ignored; an empty
// value counts as not set.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace caltrim {

// A setting as the programs see it and where it comes from.
struct Setting {
    enum class From { Environment, File, Default };
    std::string value;
    From from = From::Default;
    // The environment variable or the settings file that set it.
    std::string where;
};

// The per-user and the system-wide settings file, in the order they are read:
// named from the environment alone, nothing opened.
std::vector<std::string> stationSettingsFiles();

// The largest settings file read; a larger one is not used at all.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

// A settings file as it was found.
struct SettingsFile {
    enum class State {
        Missing, // nothing at the path
        Read,    // read whole
        Refused, // there, but not read (`reason` says why); none of its settings used
    };
    std::string path;
    State state = State::Missing;
    // Refused: why ("Not a regular file", "larger than 1 MiB", the system's
    // reason).
    std::string reason;
    // Read: the text.
    std::string text;
    // The file of an earlier path under another name (or the same): its
    // state and reason again, its text and lines not.
    bool again = false;
    // Read: its malformed lines, as the warnings name them ("<path>, line 3:
    // ... line ignored").
    std::vector<std::string> badLines;
};

// The file at `path`, read only when it is a regular file of at most
// kMaxSettingsFileBytes; the open never waits and no more than that is read.
SettingsFile readSettingsFile(const std::string& path);

class StationSettings {
public:
    // The per-user and the system-wide file; malformed lines go to `warnings`.
    static StationSettings load(std::ostream& warnings);
    // The given files, earlier ones winning; a file that is there but cannot
    // be used, and each malformed line, go to `warnings`.
    StationSettings(const std::vector<std::string>& files, std::ostream& warnings);

    // "group/key" (in any case) as the files give it (no environment
    // variable).
    std::optional<std::string> value(const std::string& key) const;
    // The device that port number `n` opens: CALTRIM_COM<n>, else ports/COM<n>,
    // else /dev/ttyS<n-1> (COM<n> on Windows).
    std::string portDevice(int n) const { return portSetting(n).value; }
    Setting portSetting(int n) const;
    // CALTRIM_GPIB_LIBRARY, else gpib/library, else this build's default
    // (kDefaultGpibLibrary: libgpib.so.0 on Linux, ni4882.dll on 64-bit and
    // gpib-32.dll on 32-bit Windows).
    std::string gpibLibrary() const { return gpibLibrarySetting().value; }
    Setting gpibLibrarySetting() const;
    // The station's name for reports: CALTRIM_STATION, else station/name, else
    // the machine's host name ("this station" when it has none).
    std::string stationName() const { return stationNameSetting().value; }
    Setting stationNameSetting() const;
    // The file that sets `key`, when one does.
    std::optional<std::string> fileOf(const std::string& key) const;
    // history/path (the adjustment history file), when set.
    std::optional<std::string> historyPath() const { return value("history/path"); }
    // The instrument the station names for `port` (instruments/COM<n> for a
    // serial port, instruments/GPIB<address> for a GPIB device at that
    // primary address), UTF-8; an empty text when none is named.
    std::string instrument(const std::string& port) const;
    // The serial number the station gives for the instrument on `port`:
    // instruments/<port>.serial when set, else the word after "SN" or "S/N"
    // in the instrument's name ("K819 SN 123456" gives 123456); empty when
    // neither gives one.
    std::string instrumentSerial(const std::string& port) const;
    // Every instrument named: the port ("COM1", "GPIB22"), the instrument and
    // the file that names it, in the order of the ports' names.
    struct NamedInstrument {
        std::string port, instrument, file;
    };
    std::vector<NamedInstrument> instruments() const;
    // Each file given, as it was found, in the order given.
    const std::vector<SettingsFile>& files() const { return files_; }

private:
    // The environment variable, else the files' key, else `fallback`.
    Setting setting(const std::string& variable, const std::string& key,
                    std::string fallback) const;

    // The value and the file it comes from.
    std::map<std::string, std::pair<std::string, std::string>> values_;
    std::vector<SettingsFile> files_;
};

// Whether `identity` names `serial` as a word of its own (not inside a longer
// run of letters and digits), in any case.
bool mentionsSerial(const std::string& identity, const std::string& serial);

// The station settings of one run: both files are read on the first look-up
// and kept, so every look-up of the run (port, GPIB library, history) sees the
// same settings and a malformed line is named once.
class RunStationSettings {
public:
    explicit RunStationSettings(std::ostream& warnings) : warnings_(&warnings) {}
    const StationSettings& get();

private:
    std::ostream* warnings_;
    std::optional<StationSettings> settings_;
};

// One-off look-ups through StationSettings::load, warnings to standard error.
std::optional<std::string> stationSetting(const std::string& key);
std::string portDevice(int n);
std::string gpibLibrary();
std::string stationName();

// Checks one line of an INI file: an empty text when it is blank, a comment
// (";" or "#"), a [group] or key=value, else what is wrong with it. A line
// break (CR) in a comment, a group or a key is wrong: the lines after it
// went into it (a value may hold one; iniValueFault names it). A NUL byte in
// a group or key=value line is wrong: a path would end at it.
std::string iniLineFault(const std::string& line);

// What is certainly wrong with a value that iniValues read: a line break in
// it (a file that ends its lines with CR alone is one line to this reader,
// so its first value runs on over all that follows). An empty text when
// nothing is.
std::string iniValueFault(const std::string& value);

// What other software may read otherwise in a value that iniValues reads
// right: a double quote without its pair (K819 5" rack), which INI readers
// that take a quote for the start of a quoted value run on over the lines
// that follow. An empty text when nothing is.
std::string iniValueDoubt(const std::string& value);

// A setting's key as the programs ask for it, however the file spells the
// group and the key: the group in small letters, the key in small letters
// too, except the port names of [ports] and [instruments], in capitals
// ("history/path" for "[History] Path", "ports/COM12" for "[Ports] com12",
// "instruments/GPIB22" for "[instruments] gpib22"). A key of no group, or of
// [General] (in any case), is the key alone.
std::string settingsKey(const std::string& group, const std::string& key);

// The keys (settingsKey) and values of a settings file's text: a value is
// the text after "=" as written, without the blanks around it and without
// one pair of double quotes around it; a backslash is a backslash, so that a
// Windows path reads as written (C:\caltrim\history.jsonl). Lines that
// iniLineFault finds fault with are passed over; of a key written twice (in
// any case) the later line holds.
std::map<std::string, std::string> iniValues(const std::string& text);

// A group or key of a settings file's text that no program reads: a group
// other than [ports], [gpib], [history], [instruments], [station] and
// [General]; under them a key other than ports/COM<n> (n from 1),
// gpib/library, history/path, instruments/COM<n>, instruments/GPIB<address>
// (0 to 30) and station/name; any key of no group. The keys of an unknown
// group are its fault and not named again.
struct UnknownSetting {
    int line = 0;
    // "[histroy]", "[history] pth", "pth" (a key of no group), as written.
    std::string name;
    // What is wrong, with the nearest known name when one is close ("[histroy]
    // is no group of the station settings; did you mean [history]?"), else
    // what there is.
    std::string message;
};
std::vector<UnknownSetting> unknownSettings(const std::string& text);

} // namespace caltrim
