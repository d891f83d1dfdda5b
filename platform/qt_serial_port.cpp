// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt_serial_port.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QSysInfo>
#include <climits>
#include <optional>

#include "core/errors.h"
#include "core/exchange_observer.h"
#include "platform/qt_text.h"
#include "platform/station_settings.h"
#include "system/system_text.h"

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace caltrim {

namespace {

// Longest time a write may take to leave: a command is a few bytes, a few
// milliseconds at 9600 baud.
constexpr int kWriteTimeoutMs = 2000;

#ifndef _WIN32

// Where QSerialPort looks for a folder to put a port's lock file in, in its
// order.
constexpr const char* kLockFolders[] = {
    "/var/lock", "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
    "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock",
};

bool startsWith(const std::string& text, const char* head) {
    return text.rfind(head, 0) == 0;
}

// What a lock file says of its holder: the process number on its first line
// (QLockFile writes it alone, the program's name and the host on the next two
// lines; the older form right-aligned in ten places, then perhaps the program
// and the user).
struct LockContent {
    std::optional<long> pid;
    std::string program, host;
};

std::string trimmedLine(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

LockContent lockContent(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size() && lines.size() < 3;) {
        const auto end = std::min(text.find('\n', at), text.size());
        lines.push_back(trimmedLine(text.substr(at, end - at)));
        at = end + 1;
    }
    LockContent content;
    if (lines.empty()) return content;
    const std::string& first = lines[0];
    std::size_t digits = 0;
    while (digits < first.size() && first[digits] >= '0' && first[digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 9 ||
        (digits < first.size() && first[digits] != ' ' && first[digits] != '\t'))
        return content;
    const long pid = std::stol(first.substr(0, digits));
    if (pid <= 0) return content;
    content.pid = pid;
    if (digits == first.size() && lines.size() > 1) {
        content.program = lines[1];
        if (lines.size() > 2) content.host = lines[2];
    }
    return content;
}

bool processRuns(long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// A descriptor closed when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Looks at the lock file at `path` and removes it when it names no live
// process. Returns what keeps the port locked, for a message ("names process
// 1234 (trim-dc), which is running"); empty when nothing does (no file, or it
// was removed).
std::string lookAtLock(const std::string& path) {
    struct stat found {};
    if (::lstat(path.c_str(), &found) != 0) return {};
    if (!S_ISREG(found.st_mode)) return "is not a regular file";
    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) {
        if (errno == ENOENT) return {};
        return "cannot be read (" + systemMessage(errno) + ")";
    }
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0 || !sameFile(found, opened)) return "changed while read";
    // QLockFile keeps its file locked so for as long as it holds the port,
    // from the moment after it made the file, before it writes the process
    // number in: an empty file found unlocked is one whose maker died.
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return "is held by a running program";
        return "cannot be locked to look at it (" + systemMessage(errno) + ")";
    }
    std::string text(4096, '\0');
    const ssize_t got = ::read(file.fd, text.data(), text.size());
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    const LockContent content = lockContent(text);
    if (content.pid) {
        const std::string process = "names process " + std::to_string(*content.pid);
        const std::string host = QSysInfo::machineHostName().toStdString();
        if (!content.host.empty() && content.host != host)
            return process + " of the host " + content.host;
        if (processRuns(*content.pid))
            return process + (content.program.empty() ? "" : " (" + content.program + ")") +
                   ", which is running";
    }
    // Removed only while it is still the file looked at; the lock taken
    // above keeps out another QLockFile removing it too.
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || !sameFile(now, opened)) return {};
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return (content.pid ? "names process " + std::to_string(*content.pid) + ", which has ended,"
                            : std::string("names no process")) +
               " but cannot be removed (" + systemMessage(errno) + ")";
    return {};
}

#endif

} // namespace

// Loads the station settings anew on each call, so their warnings can be printed again; a port
// built with RunStationSettings asks the run's single copy instead.
std::string serialDevicePath(int portNumber) {
    return portDevice(portNumber);
}

std::string serialLockFile([[maybe_unused]] const std::string& device) {
#ifdef _WIN32
    return {};
#else
    // The device as QSerialPort names it: a bare name is one under /dev.
    std::string location = device;
    if (!startsWith(location, "/") && !startsWith(location, "./") && !startsWith(location, "../"))
        location = "/dev/" + location;
    std::string name = startsWith(location, "/dev/") ? location.substr(5) : location;
    for (char& c : name)
        if (c == '/') c = '_';
    for (const char* folder : kLockFolders) {
        const std::string path = std::string(folder) + "/LCK.." + name;
        struct stat there {};
        if (::access(folder, R_OK) == 0 &&
            (::stat(path.c_str(), &there) == 0 || ::access(folder, W_OK) == 0))
            return path;
    }
    return {};
#endif
}

bool takeOverStaleLock([[maybe_unused]] const std::string& device) {
#ifdef _WIN32
    return false;
#else
    const std::string path = serialLockFile(device);
    struct stat before {};
    if (path.empty() || ::lstat(path.c_str(), &before) != 0) return false;
    return lookAtLock(path).empty();
#endif
}

QtSerialPort::QtSerialPort() : port_(std::make_unique<QSerialPort>()) {}

QtSerialPort::QtSerialPort(RunStationSettings& settings) : QtSerialPort() {
    settings_ = &settings;
}

// Defaulted here, where QSerialPort is a complete type: the header only declares it, and
// unique_ptr needs the whole type to delete it.
QtSerialPort::~QtSerialPort() = default;

void QtSerialPort::setPortNumber(int number) {
    if (number <= 0) throw RuntimeError("Invalid port number");
    // A new number drops the remembered device name, so the next open() looks it up again; setting
    // the same number keeps it.
    if (number != number_) device_.clear();
    number_ = number;
}

void QtSerialPort::open() {
    if (port_->isOpen()) throw RuntimeError("Port already open");
    // Named once per port number.
    if (device_.empty())
        device_ =
            settings_ != nullptr ? settings_->get().portDevice(number_) : serialDevicePath(number_);
    if (observer() != nullptr) observer()->portOpened("COM" + std::to_string(number_), device_);
    port_->setPortName(QString::fromStdString(device_));
    port_->setBaudRate(QSerialPort::Baud9600);
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(QSerialPort::NoParity);
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    // A lock left by a program that was killed would keep the port locked
    // until the file is half a minute old.
    takeOverStaleLock(device_);
    if (!port_->open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = port_->error();
        const std::string reason = programText(port_->errorString());
        port_->clearError();
        const std::string device = programText(QString::fromStdString(device_));
        switch (error) {
        case QSerialPort::DeviceNotFoundError:
            throw RuntimeError("Serial port " + device + " not found (" + reason + ")");
        case QSerialPort::PermissionError:
            if (const std::string locked = lockedBecause(); !locked.empty())
                throw RuntimeError("Serial port " + device + " is locked: " + locked);
            throw RuntimeError("Serial port " + device + " is in use or not permitted (" + reason +
                               ")");
        default:
            throw RuntimeError("Serial port " + device + " could not be opened (" + reason + ")");
        }
    }
    // Both control lines up, the same on every system: Linux raises them on
    // open, Windows leaves DTR as the driver had it and drops RTS.
    if (!port_->setDataTerminalReady(true) || !port_->setRequestToSend(true)) {
        // A line that takes no modem control (a pseudo-terminal) still talks.
        port_->clearError();
    }
}

std::string QtSerialPort::lockedBecause() const {
#ifdef _WIN32
    return {};
#else
    const std::string path = serialLockFile(device_);
    if (path.empty()) {
        std::string folders;
        for (const char* folder : kLockFolders)
            folders += (folders.empty() ? "" : ", ") + std::string(folder);
        return "no lock folder may be written (" + folders + ")";
    }
    // A holder that ended since the look before the open: its file goes now,
    // and the next open takes the port.
    const std::string because = lookAtLock(path);
    if (because.empty()) return {};
    return "its lock file " + programText(QString::fromStdString(path)) + " " +
           programText(QString::fromStdString(because));
#endif
}

void QtSerialPort::requireOpen() const {
    if (!port_->isOpen()) throw RuntimeError("Port is closed");
}

// Copies Qt's reason before clearing the error; left standing, the error could be taken for a new
// failure by a later check such as the one in takeInput().
void QtSerialPort::fail(const std::string& what) {
    const std::string reason = programText(port_->errorString());
    port_->clearError();
    throw RuntimeError("Serial port " + programText(QString::fromStdString(device_)) + ": " + what +
                       " (" + reason + ")");
}

void QtSerialPort::takeInput() {
    // Without an event loop Qt reads the device only when asked to wait; a
    // zero wait reads what is there and returns.
    while (port_->waitForReadyRead(0)) {
    }
    // The loop ends with the first wait that brings nothing, and Qt reports that as TimeoutError.
    // Here it only means that no more input is there, so it is cleared; other errors go to fail().
    const QSerialPort::SerialPortError error = port_->error();
    if (error == QSerialPort::TimeoutError) {
        port_->clearError();
    } else if (error != QSerialPort::NoError) {
        fail("read failed");
    }
}

void QtSerialPort::discardInput() {
    requireOpen();
    // Brings the device's bytes into Qt's buffer so that readAll() drops them; clear() then takes
    // what arrived in between.
    takeInput();
    port_->readAll();
    port_->clear(QSerialPort::Input);
}

void QtSerialPort::write(const std::string& text) {
    requireOpen();
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    if (port_->write(bytes) != bytes.size()) fail("write failed");
    QElapsedTimer timer;
    timer.start();
    // Qt has only queued the bytes so far, and without an event loop the waits here send them. The
    // limit covers the whole write: after 500 ms, the next wait gets at most 1500 ms.
    while (port_->bytesToWrite() > 0) {
        const qint64 left = kWriteTimeoutMs - timer.elapsed();
        if (left <= 0) {
            // Drops the unsent rest, lest it go out in front of the next command.
            port_->clear(QSerialPort::Output);
            throw RuntimeError("Serial port " + device_ + ": write timed out");
        }
        if (!port_->waitForBytesWritten(static_cast<int>(left))) {
            if (port_->error() == QSerialPort::TimeoutError) {
                // A wait that ran out is no failure yet: the loop goes round and the time left
                // decides.
                port_->clearError();
            } else if (port_->error() != QSerialPort::NoError) {
                fail("write failed");
            }
        }
    }
}

int QtSerialPort::waiting() {
    requireOpen();
    takeInput();
    const qint64 count = port_->bytesAvailable();
    // A count beyond the range of int is reported as INT_MAX instead of being cut by the cast.
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

std::string QtSerialPort::readWaiting() {
    requireOpen();
    takeInput();
    const QByteArray bytes = port_->readAll();
    // The length is passed along, so zero bytes in the input are kept; with nothing waiting the
    // result is empty.
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void QtSerialPort::close() {
    if (port_->isOpen()) port_->close();
}

} // namespace caltrim
