// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port's lock file: one left by a program that no longer runs is
// taken over at once; one that a running program holds keeps the port, and
// the error names the port and the lock file. The port is a pseudo-terminal
// (CALTRIM_COM1), never a real device.
#include "platform/qt_serial_port.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <QSysInfo>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/errors.h"
#include "platform/station_settings.h"

namespace caltrim {
namespace {

namespace fs = std::filesystem;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The number of a process that has ended (and been reaped): nothing runs
// under it until the numbers come round again.
long endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// The file name of this program, as QLockFile writes it beside the number.
std::string programName() {
    return fs::read_symlink("/proc/self/exe").filename().string();
}

std::string host() {
    return QSysInfo::machineHostName().toStdString();
}

class SerialLock : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        device_ = ::ptsname(master_);
        // No settings file of the user or the machine names another device.
        const fs::path none = fs::temp_directory_path() /
                              ("caltrim-serial-lock-" + std::to_string(::getpid()) + "-none");
        ::setenv("XDG_CONFIG_HOME", none.c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", none.c_str(), 1);
        ::setenv("CALTRIM_COM1", device_.c_str(), 1);
        lock_ = serialLockFile(device_);
        if (lock_.empty()) GTEST_SKIP() << "no lock folder may be written here";
        ASSERT_FALSE(fs::exists(lock_)) << lock_;
    }
    void TearDown() override {
        std::error_code ec;
        if (!lock_.empty()) fs::remove(lock_, ec);
        if (master_ >= 0) ::close(master_);
        ::unsetenv("CALTRIM_COM1");
    }
    void writeLock(const std::string& text) const {
        std::ofstream(lock_, std::ios::binary) << text;
    }
    // The description of the error the port's open raises; none when it
    // opened (and is closed again).
    std::optional<std::string> openError() {
        RunStationSettings settings(warnings_);
        QtSerialPort port(settings);
        try {
            port.open();
        } catch (const RuntimeError& error) {
            return error.description();
        }
        // The port is this process's now, and talks.
        EXPECT_EQ(std::stol(readText(lock_)), static_cast<long>(::getpid()));
        port.write("T\r");
        char got[8] = {};
        EXPECT_EQ(::read(master_, got, sizeof got), 2);
        EXPECT_EQ(std::string(got), "T\r");
        port.close();
        EXPECT_FALSE(fs::exists(lock_)) << "the lock outlived the port";
        return std::nullopt;
    }

    int master_ = -1;
    std::string device_, lock_;
    std::ostringstream warnings_;
};

TEST_F(SerialLock, TheLockFileIsTheOneTheToolkitTakes) {
    EXPECT_EQ(fs::path(lock_).filename().string(),
              "LCK.." + device_.substr(5, 3) + "_" + device_.substr(9));
    RunStationSettings settings(warnings_);
    QtSerialPort port(settings);
    port.open();
    EXPECT_TRUE(fs::exists(lock_));
    port.close();
    EXPECT_FALSE(fs::exists(lock_));
}

// A lock that names no live process is taken over at once: empty (killed
// before it wrote its number), no number, a number of a process that has
// ended, in either form.
TEST_F(SerialLock, ALockOfNoLiveProcessIsTakenOver) {
    const std::string ended = std::to_string(endedProcess());
    char older[16];
    std::snprintf(older, sizeof older, "%10s\n", ended.c_str());
    const std::string cases[] = {
        "",
        "\n\n\n",
        "caltrim\n",
        "-5\ntrim-dc\n" + host() + "\n",
        ended + "\ntrim-dc\n" + host() + "\n",
        ended + "\ntrim-dc\n\n",
        older,
        std::string(older, 10) + " minicom root\n",
        std::string("\x01\x02\x03\x04", 4),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE("lock file \"" + text + "\"");
        writeLock(text);
        EXPECT_EQ(openError(), std::nullopt);
    }
}

// A lock that a running program holds keeps the port: left as it is, and
// the error names the port, the lock file and what it says.
TEST_F(SerialLock, ALockOfARunningProgramKeepsThePortAndIsNamed) {
    const std::string self = std::to_string(::getpid());
    const std::string ended = std::to_string(endedProcess());
    struct Case {
        std::string text;
        std::string because;
    } cases[] = {
        {self + "\n" + programName() + "\n" + host() + "\n",
         "names process " + self + " (" + programName() + "), which is running"},
        {ended + "\ntrim-dc\nbench-elsewhere\n",
         "names process " + ended + " of the host bench-elsewhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeLock(c.text);
        EXPECT_EQ(openError(), "Serial port " + device_ + " is locked: its lock file " + lock_ +
                                   " " + c.because);
        EXPECT_EQ(readText(lock_), c.text);
    }
}

// An empty lock file that its maker holds locked (QLockFile between making
// it and writing its number) is no stale one.
TEST_F(SerialLock, AnEmptyLockItsMakerHoldsIsLeft) {
    writeLock("");
    const int held = ::open(lock_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(openError(), "Serial port " + device_ + " is locked: its lock file " + lock_ +
                               " is held by a running program");
    EXPECT_TRUE(fs::exists(lock_));
    ::close(held);
    // Let go, it names no one: the next open takes it over.
    EXPECT_EQ(openError(), std::nullopt);
}

} // namespace
} // namespace caltrim

// The port's notifiers want an application object.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
