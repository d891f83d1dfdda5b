// SPDX-License-Identifier: GPL-3.0-or-later
// Station settings: the two INI files, the environment over them, and what a
// malformed line or a missing file does.
#include "platform/station_settings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QSysInfo>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/errors.h"
#include "platform/gpib_driver.h"
#include "platform/history_file.h"
#include "platform/qt_serial_port.h"
#include "platform/session.h"
#include "system/system_text.h"

namespace caltrim {
namespace {

namespace fs = std::filesystem;

// The files are found under XDG_CONFIG_HOME and XDG_CONFIG_DIRS: both point
// at scratch folders, so the real files of the user and the machine are never
// read.
void pointSettingsAt(const std::filesystem::path& directory) {
    setenv("XDG_CONFIG_HOME", (directory / "user").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (directory / "system").c_str(), 1);
}

// Watches a FIFO for a reader: a writer's open that does not wait succeeds
// only while someone has the FIFO open for reading. A reader found is let go
// at once (its read ends), so a test that opens the FIFO fails instead of
// hanging.
class FifoWatch {
public:
    explicit FifoWatch(std::string path)
        : path_(std::move(path)), thread_([this] {
              while (!stop_) {
                  const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) {
                      opened_ = true;
                      ::close(fd);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~FifoWatch() { stopped(); }
    // Whether anyone opened the FIFO for reading until now.
    bool opened() {
        stopped();
        return opened_;
    }

private:
    void stopped() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::string path_;
    std::atomic<bool> stop_{false}, opened_{false};
    std::thread thread_;
};

class StationSettingsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        directory_ = fs::temp_directory_path() /
                     ("caltrim-station-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        for (const char* name :
             {"CALTRIM_COM1", "CALTRIM_COM2", "CALTRIM_GPIB_LIBRARY", "CALTRIM_STATION"}) {
            unsetenv(name);
        }
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(directory_, ec);
    }
    std::string file(const std::string& name, const std::string& text) const {
        const fs::path path = directory_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    fs::path directory_;
    std::ostringstream warnings_;
};

TEST_F(StationSettingsFiles, PortsAndLibraryComeFromTheFilesUserFirst) {
    const std::string user = file("user.ini", "[ports]\nCOM1=/dev/ttyUSB0\nCOM2=\n"
                                              "[history]\npath=/srv/history\n");
    const std::string system =
        file("system.ini", "[ports]\r\nCOM1=/dev/ttyS9\r\nCOM2=/dev/ttyACM0\r\n"
                           "[gpib]\r\nlibrary=/opt/gpib/libgpib.so\r\n");
    const StationSettings settings({user, system}, warnings_);
    EXPECT_EQ(settings.portDevice(1), "/dev/ttyUSB0");
    EXPECT_EQ(settings.portDevice(2), "/dev/ttyACM0"); // empty in the user file: not set
    EXPECT_EQ(settings.portDevice(3), "/dev/ttyS2");
    EXPECT_EQ(settings.gpibLibrary(), "/opt/gpib/libgpib.so");
    EXPECT_EQ(settings.historyPath(), "/srv/history");
    EXPECT_EQ(settings.value("ports/COM2"), "/dev/ttyACM0");
    EXPECT_EQ(settings.value("ports/COM4"), std::nullopt);
    EXPECT_EQ(warnings_.str(), "");
    // Where each comes from: the file that set it, else the default.
    const auto from = [](const Setting& s) { return std::pair(s.from, s.where); };
    EXPECT_EQ(from(settings.portSetting(1)), std::pair(Setting::From::File, user));
    EXPECT_EQ(from(settings.portSetting(2)), std::pair(Setting::From::File, system));
    EXPECT_EQ(from(settings.portSetting(3)), std::pair(Setting::From::Default, std::string()));
    EXPECT_EQ(from(settings.gpibLibrarySetting()), std::pair(Setting::From::File, system));
    EXPECT_EQ(settings.fileOf("history/path"), user);
    EXPECT_EQ(settings.fileOf("history/none"), std::nullopt);
}

// Values read as written: a Windows path keeps its backslashes ("\\c" and
// "\\n" are no escapes), blanks around a value and one pair of quotes go.
TEST_F(StationSettingsFiles, ValuesAreReadAsWrittenBackslashesAndAll) {
    const std::string user =
        file("user.ini", "[gpib]\nlibrary = C:\\Program Files\\caltrim\\ni4882.dll \n"
                         "[history]\npath=\"C:\\caltrim\\new\\history.jsonl\"\n"
                         "[ports]\nCOM1=COM7\ncom1=\\\\.\\COM12\n"
                         "[General]\nkey=top\n[instruments]\nCOM1=\"\"\n");
    const StationSettings settings({user}, warnings_);
    EXPECT_EQ(settings.gpibLibrary(), "C:\\Program Files\\caltrim\\ni4882.dll");
    EXPECT_EQ(settings.historyPath(), "C:\\caltrim\\new\\history.jsonl");
    EXPECT_EQ(settings.portDevice(1), "\\\\.\\COM12") << "the later line holds";
    EXPECT_EQ(settings.value("key"), "top");
    EXPECT_EQ(settings.instrument("COM1"), "") << "quotes around nothing: not set";
    EXPECT_EQ(warnings_.str(), "");
}

TEST_F(StationSettingsFiles, EnvironmentWinsOverTheFiles) {
    const std::string user = file("user.ini", "[ports]\nCOM1=/dev/ttyUSB0\nCOM2=/dev/ttyUSB1\n"
                                              "[gpib]\nlibrary=libfile.so\n");
    setenv("CALTRIM_COM1", "/dev/pts/7", 1);
    setenv("CALTRIM_COM2", "", 1); // empty: the file's mapping stands
    setenv("CALTRIM_GPIB_LIBRARY", "/usr/local/lib/libgpib.so.0", 1);
    const StationSettings settings({user}, warnings_);
    EXPECT_EQ(settings.portDevice(1), "/dev/pts/7");
    EXPECT_EQ(settings.portDevice(2), "/dev/ttyUSB1");
    EXPECT_EQ(settings.gpibLibrary(), "/usr/local/lib/libgpib.so.0");
    EXPECT_EQ(settings.portSetting(1).from, Setting::From::Environment);
    EXPECT_EQ(settings.portSetting(1).where, "CALTRIM_COM1");
    EXPECT_EQ(settings.portSetting(2).from, Setting::From::File);
    EXPECT_EQ(settings.gpibLibrarySetting().where, "CALTRIM_GPIB_LIBRARY");
}

// The station's name for reports: CALTRIM_STATION, else station/name of the
// files, else the machine's host name; empty counts as not set.
TEST_F(StationSettingsFiles, StationNameComesFromTheEnvironmentTheFilesOrTheHost) {
    pointSettingsAt(directory_);
    const std::string host = QSysInfo::machineHostName().toStdString();
    EXPECT_EQ(stationName(), host.empty() ? "this station" : host);
    EXPECT_EQ(StationSettings::load(warnings_).stationNameSetting().from, Setting::From::Default);
    file("user/caltrim/caltrim.ini", "[station]\nname=\n");
    const std::string system = file("system/caltrim/caltrim.ini", "[station]\nname=Bench 4\n");
    setenv("CALTRIM_STATION", "", 1);
    EXPECT_EQ(stationName(), "Bench 4");
    const Setting fromFile = StationSettings::load(warnings_).stationNameSetting();
    EXPECT_EQ(std::pair(fromFile.from, fromFile.where), std::pair(Setting::From::File, system));
    setenv("CALTRIM_STATION", "Bench 7 (east lab)", 1);
    EXPECT_EQ(stationName(), "Bench 7 (east lab)");
    EXPECT_EQ(StationSettings::load(warnings_).stationNameSetting().where, "CALTRIM_STATION");
    unsetenv("CALTRIM_STATION");
    EXPECT_EQ(warnings_.str(), "");
}

TEST_F(StationSettingsFiles, MalformedLinesAreNamedAndTheRestIsUsed) {
    const std::string user = file("user.ini", "; bench 4\n[ports]\nCOM1 /dev/ttyUSB0\n"
                                              "COM2=/dev/ttyUSB1\n=/dev/ttyUSB2\n[gpib\n"
                                              "# the rest\n[gpib]\nlibrary=libgpib.so.0\n");
    const StationSettings settings({user}, warnings_);
    EXPECT_EQ(settings.portDevice(1), "/dev/ttyS0");
    EXPECT_EQ(settings.portDevice(2), "/dev/ttyUSB1");
    EXPECT_EQ(settings.gpibLibrary(), "libgpib.so.0");
    EXPECT_EQ(warnings_.str(),
              "caltrim: station settings " + user +
                  ", line 3: \"COM1 /dev/ttyUSB0\" is not key=value, a [group] or a comment; "
                  "line ignored\n"
                  "caltrim: station settings " +
                  user + ", line 5: \"=/dev/ttyUSB2\" has no key before \"=\"; line ignored\n" +
                  "caltrim: station settings " + user +
                  ", line 6: \"[gpib\" is a group without its closing \"]\"; line ignored\n");
}

TEST(IniLineFault, TellsWhatIsWrongWithALine) {
    struct Case {
        const char* line;
        bool good;
    } cases[] = {
        {"", true},        {"   ", true},      {"; note", true},      {"# note", true},
        {"[ports]", true}, {" [gpib] ", true}, {"COM1=/dev/x", true}, {"COM1 = /dev/x", true},
        {"key=", true},    {"a=b=c", true},    {"COM1", false},       {"=x", false},
        {" = x", false},   {"[ports", false},  {"[]", false},         {"[ ]", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(iniLineFault(c.line).empty(), c.good) << '"' << c.line << '"';
    }
    // A CR within a line: the lines after it went into this one. A value may
    // hold it (iniValueFault names it); a comment, a group or a key may not.
    const Case lineBreaks[] = {{"COM1=/dev/x\rCOM2=/dev/y", true},
                               {"; bench 4\r[ports]\rCOM1=/dev/x", false},
                               {"[ports]\rCOM1=/dev/x\r[gpib]", false},
                               {"COM1 /dev/x\rCOM2=/dev/y", false}};
    for (const Case& c : lineBreaks) {
        EXPECT_EQ(iniLineFault(c.line).empty(), c.good) << '"' << c.line << '"';
    }
}

// A missing file is no error and not named; one that is there but cannot be
// read is named, and none of it is used.
TEST_F(StationSettingsFiles, MissingFilesAreNoErrorUnreadableOnesAreNamed) {
    const std::string locked = file("locked.ini", "[ports]\nCOM1=/dev/ttyUSB0\nbad line\n");
    fs::permissions(locked, fs::perms::none);
    const std::string none = (directory_ / "none.ini").string();
    const StationSettings settings({none, locked}, warnings_);
    if (::geteuid() != 0) {
        EXPECT_EQ(settings.portDevice(1), "/dev/ttyS0");
        EXPECT_EQ(warnings_.str(), "caltrim: station settings " + locked +
                                       " not used: " + systemMessage(EACCES) + "\n");
        EXPECT_EQ(settings.files().at(1).state, SettingsFile::State::Refused);
    }
    EXPECT_EQ(settings.files().at(0).state, SettingsFile::State::Missing);
    EXPECT_EQ(settings.gpibLibrary(), "libgpib.so.0");
    EXPECT_EQ(settings.historyPath(), std::nullopt);
}

// A FIFO nobody writes, a folder or a device where a settings file should be:
// never opened, each named with its reason, the next file still read.
TEST_F(StationSettingsFiles, FilesThatAreNotRegularAreNamedAndNotOpened) {
    const std::string fifo = (directory_ / "fifo.ini").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string good = file("good.ini", "[gpib]\nlibrary=/opt/gpib.so\n");
    FifoWatch watch(fifo);
    const StationSettings settings({fifo, directory_.string(), "/dev/null", good}, warnings_);
    EXPECT_FALSE(watch.opened());
    EXPECT_EQ(settings.gpibLibrary(), "/opt/gpib.so");
    std::string named;
    for (const std::string& path : {fifo, directory_.string(), std::string("/dev/null")})
        named += "caltrim: station settings " + path + " not used: Not a regular file\n";
    EXPECT_EQ(warnings_.str(), named);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A FIFO as the user's or the machine's caltrim.ini: nothing of a run's
// look-up opens it (naming the files included), and the other file counts.
TEST_F(StationSettingsFiles, AFifoAsCaltrimIniIsNeverOpened) {
    pointSettingsAt(directory_);
    for (const bool user : {true, false}) {
        SCOPED_TRACE(user ? "user" : "system");
        warnings_.str("");
        fs::remove_all(directory_ / "user");
        fs::remove_all(directory_ / "system");
        const fs::path fifo = directory_ / (user ? "user" : "system") / "caltrim" / "caltrim.ini";
        fs::create_directories(fifo.parent_path());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        file(std::string(user ? "system" : "user") + "/caltrim/caltrim.ini",
             "[station]\nname=Bench 4\n");
        FifoWatch watch(fifo.string());
        EXPECT_EQ(stationSettingsFiles().at(user ? 0 : 1), fifo.string());
        RunStationSettings run(warnings_);
        EXPECT_EQ(run.get().stationName(), "Bench 4");
        EXPECT_FALSE(watch.opened()) << "the FIFO was opened";
        EXPECT_EQ(warnings_.str(),
                  "caltrim: station settings " + fifo.string() + " not used: Not a regular file\n");
    }
}

// A settings file is at most 1 MiB: a larger one is named and none of it is
// used, however it starts; one of 1 MiB is read.
TEST_F(StationSettingsFiles, AFileLargerThan1MiBIsNotUsed) {
    const std::string head = "[ports]\nCOM1=/dev/ttyUSB0\n";
    for (const std::size_t size : {kMaxSettingsFileBytes, kMaxSettingsFileBytes + 1}) {
        SCOPED_TRACE(size);
        warnings_.str("");
        // A long comment fills it up.
        const std::string path =
            file("big.ini", head + ";" + std::string(size - head.size() - 2, 'x') + "\n");
        ASSERT_EQ(fs::file_size(path), size);
        const StationSettings settings({path}, warnings_);
        if (size <= kMaxSettingsFileBytes) {
            EXPECT_EQ(settings.portDevice(1), "/dev/ttyUSB0");
            EXPECT_EQ(warnings_.str(), "");
        } else {
            EXPECT_EQ(settings.portDevice(1), "/dev/ttyS0");
            EXPECT_EQ(settings.files().at(0).text, "");
            EXPECT_EQ(warnings_.str(),
                      "caltrim: station settings " + path + " not used: larger than 1 MiB\n");
        }
    }
}

// A NUL byte in a setting would cut a path short (a device, a library or a
// history other than the one written): the line is named and not used, the
// next file's setting or the default stands.
TEST_F(StationSettingsFiles, ASettingWithANulByteIsNotUsed) {
    using namespace std::string_literals;
    struct Case {
        std::string lines;
        const char* key;
        std::optional<std::string> value; // what stands
        const char* warning;              // for the file's line 3
    } cases[] = {
        {"[history]\npath=/srv/hist\0ory.jsonl"s, "history/path", std::nullopt,
         "\"path=/srv/hist\\0ory.jsonl\""},
        {"[gpib]\nlibrary=/opt/libgpib.so\0.evil"s, "gpib/library", std::nullopt,
         "\"library=/opt/libgpib.so\\0.evil\""},
        {"[ports]\nCOM1=/dev/ttyUSB0\0"s, "ports/COM1", "/dev/ttyS9", "\"COM1=/dev/ttyUSB0\\0\""},
        {"[ports]\nCOM1\0=/dev/ttyUSB0"s, "ports/COM1", "/dev/ttyS9", "\"COM1\\0=/dev/ttyUSB0\""},
    };
    const std::string system = file("system.ini", "[ports]\nCOM1=/dev/ttyS9\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        warnings_.str("");
        const std::string user = file("user.ini", "; a NUL\0 in a comment is nothing\n"s + c.lines);
        const StationSettings settings({user, system}, warnings_);
        EXPECT_EQ(settings.value(c.key), c.value);
        EXPECT_EQ(warnings_.str(), "caltrim: station settings " + user + ", line 3: " + c.warning +
                                       " holds a NUL byte (a path would be cut short at it); "
                                       "line ignored\n");
    }
    EXPECT_EQ(
        StationSettings({file("user.ini", "[gpib]\nlibrary=/opt/a\0b"s)}, warnings_).gpibLibrary(),
        "libgpib.so.0");
}

// The files' names come from the environment as the XDG base directories
// give them (a relative folder does not count), with none of them read.
TEST_F(StationSettingsFiles, TheFilesAreNamedFromTheEnvironment) {
    struct Case {
        const char* configHome;
        const char* configDirs;
        const char* home;
        std::vector<std::string> files;
    } cases[] = {
        {"/cfg/user",
         "/cfg/a:/cfg/b",
         "/home/x",
         {"/cfg/user/caltrim/caltrim.ini", "/cfg/a/caltrim/caltrim.ini"}},
        {nullptr,
         nullptr,
         "/home/x",
         {"/home/x/.config/caltrim/caltrim.ini", "/etc/xdg/caltrim/caltrim.ini"}},
        {"",
         "",
         "/home/x/",
         {"/home/x/.config/caltrim/caltrim.ini", "/etc/xdg/caltrim/caltrim.ini"}},
        {"relative",
         "relative:/cfg/b/:/cfg/c",
         "/home/x",
         {"/home/x/.config/caltrim/caltrim.ini", "/cfg/b/caltrim/caltrim.ini"}},
        {"/cfg//user/./",
         "::",
         "/home/x",
         {"/cfg/user/caltrim/caltrim.ini", "/etc/xdg/caltrim/caltrim.ini"}},
    };
    const auto put = [](const char* name, const char* value) {
        if (value == nullptr) {
            unsetenv(name);
        } else {
            setenv(name, value, 1);
        }
    };
    const char* home = getenv("HOME");
    const std::optional<std::string> homeBefore =
        home != nullptr ? std::optional<std::string>(home) : std::nullopt;
    for (const Case& c : cases) {
        put("XDG_CONFIG_HOME", c.configHome);
        put("XDG_CONFIG_DIRS", c.configDirs);
        put("HOME", c.home);
        EXPECT_EQ(stationSettingsFiles(), c.files) << (c.configHome ? c.configHome : "unset") << " "
                                                   << (c.configDirs ? c.configDirs : "unset");
    }
    put("HOME", homeBefore ? homeBefore->c_str() : nullptr);
}

// The per-user file is found under XDG_CONFIG_HOME and the system-wide one
// under XDG_CONFIG_DIRS; both point at scratch folders here, so the real
// files of the user and the machine are never read.
TEST_F(StationSettingsFiles, LoadReadsCaltrimIniOfTheUserThenOfTheSystem) {
    pointSettingsAt(directory_);
    file("user/caltrim/caltrim.ini", "[ports]\nCOM1=/dev/ttyUSB0\n");
    file("system/caltrim/caltrim.ini", "[ports]\nCOM1=/dev/ttyUSB9\nCOM2=/dev/ttyUSB1\n");
    EXPECT_EQ(portDevice(1), "/dev/ttyUSB0");
    EXPECT_EQ(portDevice(2), "/dev/ttyUSB1");
    EXPECT_EQ(stationSetting("ports/COM2"), "/dev/ttyUSB1");
}

// One run reads the files once: the port, the GPIB library and the history
// file all come from the session's settings, and a malformed line is named
// once.
TEST_F(StationSettingsFiles, ARunReadsTheFilesOnceAndWarnsOnce) {
    pointSettingsAt(directory_);
    unsetenv("CALTRIM_HISTORY");
    const std::string device = (directory_ / "no-such-tty").string();
    file("user/caltrim/caltrim.ini", "[ports]\nCOM1=" + device + "\nCOM2=" + device +
                                         "-2\nnot a setting\n[gpib]\nlibrary=/opt/gpib.so\n"
                                         "[history]\npath=/srv/caltrim/history.jsonl\n");
    Session session;
    RunStationSettings& settings = session.stationSettings();
    ::testing::internal::CaptureStderr();
    QtSerialPort port(settings);
    try {
        port.open();
        ADD_FAILURE() << "opened " << device;
    } catch (const RuntimeError& error) {
        EXPECT_NE(error.description().find(device), std::string::npos) << error.description();
    }
    EXPECT_EQ(gpibLibraryName(settings), "/opt/gpib.so");
    EXPECT_EQ(historyFilePath(settings), "/srv/caltrim/history.jsonl");
    port.setPortNumber(2);
    EXPECT_THROW(port.open(), RuntimeError);
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    std::size_t count = 0;
    for (auto at = warnings.find("line ignored"); at != std::string::npos;
         at = warnings.find("line ignored", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << warnings;
}

// The user's and the machine's settings can be one file: the same folder
// for both (XDG_CONFIG_DIRS naming XDG_CONFIG_HOME), or the machine's file a
// link to the user's. It counts once and its bad line is named once.
TEST_F(StationSettingsFiles, OneFileForUserAndMachineIsReadOnce) {
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked" : "same folder");
        warnings_.str("");
        const fs::path user = directory_ / (linked ? "linked-user" : "both");
        const fs::path machine = linked ? directory_ / "linked-machine" : user;
        setenv("XDG_CONFIG_HOME", user.c_str(), 1);
        setenv("XDG_CONFIG_DIRS", machine.c_str(), 1);
        file(fs::relative(user, directory_).string() + "/caltrim/caltrim.ini",
             "[ports]\nCOM1=/dev/ttyUSB0\nnot a setting\n");
        if (linked) {
            fs::create_directories(machine / "caltrim");
            fs::create_symlink(user / "caltrim" / "caltrim.ini",
                               machine / "caltrim" / "caltrim.ini");
        }
        const StationSettings settings = StationSettings::load(warnings_);
        EXPECT_EQ(settings.portDevice(1), "/dev/ttyUSB0");
        const std::string warnings = warnings_.str();
        EXPECT_NE(warnings.find("line 3"), std::string::npos) << warnings;
        EXPECT_EQ(warnings.find("line ignored"), warnings.rfind("line ignored")) << warnings;
    }
}

// One case rule for every group and key: "[History] Path=" is history/path,
// port names are written in capitals, values stay as written.
TEST_F(StationSettingsFiles, GroupAndKeyNamesMatchWithoutRegardToCase) {
    const std::string user =
        file("user.ini", "[Ports]\ncom12=/dev/ttyUSB3\nCom2=/dev/ttyACM1\n"
                         "[GPIB]\nLibrary=/Opt/GPIB.so\n[History]\nPATH=/Srv/History.jsonl\n"
                         "[INSTRUMENTS]\ngpib22=34401a sn 1\n[Station]\nName=Bench 4\n"
                         "[general]\nTop=Value\n[ports]\nCOM12=/dev/ttyUSB9\n");
    const StationSettings settings({user}, warnings_);
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {{"ports/COM12", "/dev/ttyUSB9"}, // the later line holds, in any case
                 {"ports/COM2", "/dev/ttyACM1"},
                 {"gpib/library", "/Opt/GPIB.so"},
                 {"history/path", "/Srv/History.jsonl"},
                 {"History/Path", "/Srv/History.jsonl"},
                 {"instruments/GPIB22", "34401a sn 1"},
                 {"station/name", "Bench 4"},
                 {"top", "Value"}};
    for (const Case& c : cases) {
        EXPECT_EQ(settings.value(c.key), c.value) << c.key;
    }
    EXPECT_EQ(settings.portDevice(12), "/dev/ttyUSB9");
    EXPECT_EQ(settings.gpibLibrary(), "/Opt/GPIB.so");
    EXPECT_EQ(settings.historyPath(), "/Srv/History.jsonl");
    EXPECT_EQ(settings.instrument("gpib22"), "34401a sn 1");
    EXPECT_EQ(settings.stationName(), "Bench 4");
    EXPECT_EQ(settings.fileOf("HISTORY/path"), user);
    EXPECT_EQ(warnings_.str(), "");
}

// Every group and key no program reads is named, with the nearest known name
// when one is close; a file of known names in any case has none.
TEST(UnknownSettings, NamesEachUnknownGroupAndKeyWithTheNearestKnownOne) {
    struct Case {
        const char* text;
        std::vector<std::string> unknown; // "line: name: message"
    } cases[] = {
        {"; bench 4\n\n# every key\n[Ports]\ncom1=/dev/x\nCOM256=/dev/y\n[GPIB]\nLibrary=l\n"
         "[History]\nPath=p\n[instruments]\nCom3=K819\ngpib0=m\nGPIB30=m\ncom3.Serial=1\n"
         "GPIB30.serial=2\n[STATION]\nname=n\n"
         "[General]\n",
         {}},
        {"[histroy]\npth=x\npath=y\n",
         {"1: [histroy]: [histroy] is no group of the station settings; did you mean "
          "[history]?"}},
        {"[gbip]\nlibrary=l\n",
         {"1: [gbip]: [gbip] is no group of the station settings; did you mean [gpib]?"}},
        {"[History]\npth=x\n[gpib]\nlibary=l\n[Station]\nnmae=n\n",
         {"2: [History] pth: pth under [History] is no key of the station settings; did you "
          "mean path?",
          "4: [gpib] libary: libary under [gpib] is no key of the station settings; did you "
          "mean library?",
          "6: [Station] nmae: nmae under [Station] is no key of the station settings; did you "
          "mean name?"}},
        {"[ports]\nCOM03=a\nCMO4=b\nCOM0=c\nserial=d\n",
         {"2: [ports] COM03: COM03 under [ports] is no key of the station settings; did you "
          "mean COM3?",
          "3: [ports] CMO4: CMO4 under [ports] is no key of the station settings; did you mean "
          "COM4?",
          "4: [ports] COM0: COM0 under [ports] is no key of the station settings ([ports] holds "
          "COM<n> for n from 1)",
          "5: [ports] serial: serial under [ports] is no key of the station settings ([ports] "
          "holds COM<n> for n from 1)"}},
        {"[instruments]\nGPIB31=m\nGIPB22=m\n",
         {"2: [instruments] GPIB31: GPIB31 under [instruments] is no key of the station "
          "settings ([instruments] holds COM<n> for n from 1, GPIB<address> for an address "
          "from 0 to 30, COM<n>.serial for n from 1 and GPIB<address>.serial for an address "
          "from 0 to 30)",
          "3: [instruments] GIPB22: GIPB22 under [instruments] is no key of the station "
          "settings; did you mean GPIB22?"}},
        {"name=Bench 4\n[General]\ncom1=/dev/x\nfoo=1\n[serial]\nCOM1=/dev/x\n",
         {"1: name: name stands in no group; did you mean [station] name?",
          "3: com1: com1 stands in no group; did you mean [ports] COM1?",
          "4: foo: foo stands in no group (the groups are [ports], [gpib], [history], "
          "[instruments] and [station])",
          "5: [serial]: [serial] is no group of the station settings (they are [ports], "
          "[gpib], [history], [instruments] and [station])"}},
        // A bad line is iniLineFault's, not named again here.
        {"[ports\nCOM1 /dev/x\n", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> found;
        for (const UnknownSetting& u : unknownSettings(c.text))
            found.push_back(std::to_string(u.line) + ": " + u.name + ": " + u.message);
        EXPECT_EQ(found, c.unknown) << c.text;
    }
}

// The instrument on each port: the user's file wins key by key, port names
// match without regard to case, and a GPIB meter is named by its address.
TEST_F(StationSettingsFiles, InstrumentsAreNamedPerPortUserFirst) {
    const std::string user =
        file("user.ini", "[Instruments]\ncom1=K819 SN 123456\nCOM3=\nGPIB22 34401A\n");
    const std::string system =
        file("system.ini", "[instruments]\nCOM1=K819 SN 999\nCOM3=K900 SN 7\n"
                           "gpib22=34401A SN 3146A01234\nCOM12=\"K55, bench 4\"\n");
    const StationSettings settings({user, system}, warnings_);
    struct Case {
        const char* port;
        std::string instrument;
    } cases[] = {{"COM1", "K819 SN 123456"},
                 {"com1", "K819 SN 123456"},
                 {"COM3", "K900 SN 7"}, // empty in the user file: not set
                 {"COM12", "K55, bench 4"},
                 {"GPIB22", "34401A SN 3146A01234"},
                 {"COM2", ""},
                 {"", ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(settings.instrument(c.port), c.instrument) << c.port;
    }
    std::vector<std::string> named;
    for (const auto& n : settings.instruments())
        named.push_back(n.port + "=" + n.instrument + " from " +
                        (n.file == user ? "user" : "system"));
    EXPECT_EQ(named, (std::vector<std::string>{
                         "COM1=K819 SN 123456 from user", "COM12=K55, bench 4 from system",
                         "COM3=K900 SN 7 from system", "GPIB22=34401A SN 3146A01234 from system"}));
    EXPECT_EQ(warnings_.str(), "caltrim: station settings " + user +
                                   ", line 4: \"GPIB22 34401A\" is not key=value, a [group] or a "
                                   "comment; line ignored\n");
}

// The serial number of an instrument: its own key, else the word after "SN"
// in its name; the identity must name it as a word of its own.
TEST_F(StationSettingsFiles, AnInstrumentsSerialNumberComesFromItsKeyOrItsName) {
    const std::string user = file("user.ini", "[instruments]\nCOM1=K819 SN 123456\n"
                                              "COM2=K819 bench 2\nCOM2.serial= 654321 \n"
                                              "COM3=E367 S/N 48213\nCOM4=K900\n");
    const StationSettings settings({user}, warnings_);
    EXPECT_EQ(settings.instrumentSerial("COM1"), "123456");
    EXPECT_EQ(settings.instrumentSerial("COM2"), "654321");
    EXPECT_EQ(settings.instrumentSerial("COM3"), "48213");
    EXPECT_EQ(settings.instrumentSerial("COM4"), "");
    EXPECT_EQ(settings.instrumentSerial(""), "");
    // The serial key is no instrument of its own.
    EXPECT_EQ(settings.instruments().size(), 4u);
    EXPECT_EQ(warnings_.str(), "");

    struct Case {
        const char* identity;
        bool names;
    } cases[] = {{"10.2 K615/K819 MULTIFUNCTION CALIBRATOR SN 123456\r\n*0\r\n", true},
                 {"10.2 K819 - SIMULATED SN 000000\r\n", false},
                 {"10.2 K819 SN 1234567\r\n", false},
                 {"10.2 K819 SN0123456\r\n", false},
                 {"10.2 K819,123456,X", true},
                 {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(mentionsSerial(c.identity, "123456"), c.names) << c.identity;
    EXPECT_TRUE(mentionsSerial("10.2 k819 sn ab12", "AB12"));
}

// A user or folder named beyond ASCII ("Jürgen"): the settings are read and
// the history is written there, the folder made where missing.
TEST_F(StationSettingsFiles, SettingsAndHistoryLiveUnderAFolderWithLettersBeyondAscii) {
    const std::string home = utf8FromPath(directory_) + "/J\u00fcrgen \u00c6r\u00f8";
    const std::string history = home + "/caltrim/history.jsonl";
    const fs::path settingsPath = pathFromUtf8(home + "/caltrim.ini");
    fs::create_directories(settingsPath.parent_path());
    std::ofstream(settingsPath, std::ios::binary)
        << "[ports]\nCOM3=/dev/ttyUSB7\n[history]\npath=" << history << "\n";
    const StationSettings settings({utf8FromPath(settingsPath)}, warnings_);
    EXPECT_EQ(settings.portDevice(3), "/dev/ttyUSB7");
    ASSERT_EQ(settings.historyPath(), history);
    EXPECT_EQ(appendHistoryLine(history, "{\"n\":1}"), "");
    EXPECT_EQ(appendHistoryLine(history, "{\"n\":2}"), "");
    std::ifstream in(pathFromUtf8(history), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text, "{\"n\":1}\n{\"n\":2}\n");
}

// A history that ends in the middle of a line (a run on a full disk wrote
// part of its line) keeps that fragment as a line of its own: the next run's
// line starts on a line of its own and stays readable.
TEST_F(StationSettingsFiles, AFragmentAtTheEndDoesNotSwallowTheNextLine) {
    const std::string history = utf8FromPath(directory_) + "/history.jsonl";
    std::ofstream(pathFromUtf8(history), std::ios::binary) << "{\"n\":1}\n{\"time\":\"2027-";
    EXPECT_EQ(appendHistoryLine(history, "{\"n\":2}"), "");
    EXPECT_EQ(appendHistoryLine(history, "{\"n\":3}"), "");
    std::ifstream in(pathFromUtf8(history), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text, "{\"n\":1}\n{\"time\":\"2027-\n{\"n\":2}\n{\"n\":3}\n");
}

} // namespace
} // namespace caltrim
