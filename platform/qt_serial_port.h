// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port on Qt's QSerialPort, used without an event loop: every
// operation looks at the device itself and returns at once (writing waits
// only until the few bytes of a command have gone out).
#pragma once

#include <memory>
#include <string>

#include "core/serial_port.h"

class QSerialPort;

namespace caltrim {

// The device that port number `portNumber` opens: the path in the
// environment variable CALTRIM_COM<n> when it is set and not empty, else the
// station settings' ports/COM<n>, else /dev/ttyS<n-1> (COM<n> on Windows).
std::string serialDevicePath(int portNumber);

// The lock file that opening `device` takes, as QSerialPort names it on this
// system: LCK..<device without /dev/, each "/" as "_"> in the first of the
// usual lock folders (/var/lock, ..., /run/lock) that may be read and either
// holds that file or may be written. Empty where none may (and on Windows,
// which locks a port without a file).
std::string serialLockFile(const std::string& device);

// Removes the lock file of `device` when it names no live process: empty, no
// process number in it, or the number of a process that no longer runs. A
// file some process holds open with a lock (QLockFile holds its own so while
// it is locked), one that names a process that runs or one of another host,
// and one that cannot be read are left. True when one was removed.
bool takeOverStaleLock(const std::string& device);

class RunStationSettings;

class QtSerialPort : public SerialPort {
public:
    // Names its device with serialDevicePath.
    QtSerialPort();
    // Names its device from the run's station settings (CALTRIM_COM<n> still
    // wins); `settings` must outlive the port.
    explicit QtSerialPort(RunStationSettings& settings);
    ~QtSerialPort() override;
    QtSerialPort(const QtSerialPort&) = delete;
    QtSerialPort& operator=(const QtSerialPort&) = delete;

    void setPortNumber(int number) override;
    int portNumber() const override { return number_; }
    // Opens the device of portNumber() at 9600 baud, 8 data bits, no
    // parity, 1 stop bit, no flow control. A lock file left by a program that
    // no longer runs is taken over (takeOverStaleLock). A missing or busy
    // device raises RuntimeError naming the device; a port locked by another
    // program names the lock file and what it says of its holder.
    void open() override;
    void discardInput() override;
    void write(const std::string& text) override;
    int waiting() override;
    std::string readWaiting() override;
    // Closing a closed port does nothing.
    void close() override;

private:
    // Moves what the device holds into Qt's buffer.
    void takeInput();
    void requireOpen() const;
    // What keeps the device locked when its open is refused (the lock file
    // and what it says of its holder); empty when no lock does.
    std::string lockedBecause() const;
    [[noreturn]] void fail(const std::string& what);

    std::unique_ptr<QSerialPort> port_;
    RunStationSettings* settings_ = nullptr;
    int number_ = 1;
    std::string device_;
};

} // namespace caltrim
