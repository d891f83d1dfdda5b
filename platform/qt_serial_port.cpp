// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt_serial_port.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QSerialPort>
#include <climits>

#include "core/errors.h"
#include "core/exchange_observer.h"
#include "platform/qt_text.h"
#include "platform/station_settings.h"

namespace caltrim {

namespace {

// Longest time a write may take to leave: a command is a few bytes, a few
// milliseconds at 9600 baud.
constexpr int kWriteTimeoutMs = 2000;

} // namespace

std::string serialDevicePath(int portNumber) {
    return portDevice(portNumber);
}

QtSerialPort::QtSerialPort() : port_(std::make_unique<QSerialPort>()) {}

QtSerialPort::QtSerialPort(RunStationSettings& settings) : QtSerialPort() {
    settings_ = &settings;
}

QtSerialPort::~QtSerialPort() = default;

void QtSerialPort::setPortNumber(int number) {
    if (number <= 0) throw RuntimeError("Invalid port number");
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
    if (!port_->open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = port_->error();
        const std::string reason = programText(port_->errorString());
        port_->clearError();
        const std::string device = programText(QString::fromStdString(device_));
        switch (error) {
        case QSerialPort::DeviceNotFoundError:
            throw RuntimeError("Serial port " + device + " not found (" + reason + ")");
        case QSerialPort::PermissionError:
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

void QtSerialPort::requireOpen() const {
    if (!port_->isOpen()) throw RuntimeError("Port is closed");
}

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
    const QSerialPort::SerialPortError error = port_->error();
    if (error == QSerialPort::TimeoutError) {
        port_->clearError();
    } else if (error != QSerialPort::NoError) {
        fail("read failed");
    }
}

void QtSerialPort::discardInput() {
    requireOpen();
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
    while (port_->bytesToWrite() > 0) {
        const qint64 left = kWriteTimeoutMs - timer.elapsed();
        if (left <= 0) {
            port_->clear(QSerialPort::Output);
            throw RuntimeError("Serial port " + device_ + ": write timed out");
        }
        if (!port_->waitForBytesWritten(static_cast<int>(left))) {
            if (port_->error() == QSerialPort::TimeoutError) {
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
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

std::string QtSerialPort::readWaiting() {
    requireOpen();
    takeInput();
    const QByteArray bytes = port_->readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void QtSerialPort::close() {
    if (port_->isOpen()) port_->close();
}

} // namespace caltrim
