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
    // parity, 1 stop bit, no flow control. A missing or busy device raises
    // RuntimeError naming the device.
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
    [[noreturn]] void fail(const std::string& what);

    std::unique_ptr<QSerialPort> port_;
    RunStationSettings* settings_ = nullptr;
    int number_ = 1;
    std::string device_;
};

} // namespace caltrim
