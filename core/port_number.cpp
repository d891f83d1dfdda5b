// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/port_number.h"

#include "core/errors.h"
#include "core/serial_port.h"
#include "core/value_text.h"

namespace caltrim {

// Sets the port from the field's last character only, so "COM12" gives 2. A number the port
// refuses is passed over, and the result is still true.
bool setPortFromRecord(SerialPort& port, const std::string& serialPort, PortFromRecord rules) {
    if (rules.requireCom && serialPort.find("COM") == std::string::npos) return false;
    passOver([&] {
        const std::string last = serialPort.empty() ? "" : serialPort.substr(serialPort.size() - 1);
        port.setPortNumber(static_cast<int>(leadingNumber(last)));
    });
    return true;
}

} // namespace caltrim
