// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port as the calibrator link sees it. Operations raise
// RuntimeError (with a plain description) when the port is missing, busy or
// fails; the link passes such errors to its caller.
#pragma once

#include <string>

namespace caltrim {

class ExchangeObserver;

class SerialPort {
public:
    virtual ~SerialPort() = default;
    // Port numbers start at 1. A number the port refuses (0 or less) raises.
    virtual void setPortNumber(int number) = 0;
    virtual int portNumber() const = 0;
    // 9600 baud, no parity, 8 data bits, 1 stop bit.
    virtual void open() = 0;
    virtual void discardInput() = 0;
    virtual void write(const std::string& text) = 0;
    // Number of characters waiting to be read.
    virtual int waiting() = 0;
    // All waiting characters at once (possibly none).
    virtual std::string readWaiting() = 0;
    virtual void close() = 0;

    // Who is told of the exchanges on this port; none unless the run keeps
    // account of them.
    ExchangeObserver* observer() const { return observer_; }
    void recordTo(ExchangeObserver* observer) { observer_ = observer; }

private:
    ExchangeObserver* observer_ = nullptr;
};

} // namespace caltrim
