// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/port_number.h"

#include "core/errors.h"
#include "core/serial_port.h"
#include "core/value_text.h"

namespace caltrim {

namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// A number beyond any port: the port refuses it as it refuses 0.
constexpr int kBeyondAnyPort = 1 << 20;

} // namespace

int recordPortNumber(const std::string& serialPort) {
    std::size_t first = serialPort.size();
    while (first > 0 && digit(serialPort[first - 1]))
        --first;
    if (serialPort.size() - first >= 2) {
        int number = 0;
        for (std::size_t i = first; i < serialPort.size(); ++i) {
            number = number * 10 + (serialPort[i] - '0');
            if (number >= kBeyondAnyPort) return kBeyondAnyPort;
        }
        return number;
    }
    const std::string last = serialPort.empty() ? "" : serialPort.substr(serialPort.size() - 1);
    return static_cast<int>(leadingNumber(last));
}

bool setPortFromRecord(SerialPort& port, const std::string& serialPort, PortFromRecord rules) {
    if (rules.requireCom && serialPort.find("COM") == std::string::npos) return false;
    passOver([&] { port.setPortNumber(recordPortNumber(serialPort)); });
    return true;
}

} // namespace caltrim
