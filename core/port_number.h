// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port number a program takes from the record's serialPort field.
#pragma once

#include <string>

namespace caltrim {

class SerialPort;

// How a program reads the port number from the record.
struct PortFromRecord {
    // Only a field that holds "COM" sets the port; any other field (an empty
    // one included) leaves it alone. Without this rule every field sets it,
    // an empty one with 0.
    bool requireCom = true;
};

// The port number a field names: the whole number its last digits make when
// it ends in two digits or more ("COM12" gives 12: USB serial adapters are
// COM10 and up, and port 2 would be another instrument's), else the leading
// number of its last character ("COM3" 3, "COMX" 0, "" 0).
int recordPortNumber(const std::string& serialPort);

// Sets `port`'s number to recordPortNumber of the field. A number the port
// refuses (0 included) is passed over. True when the field was taken
// (whether or not the port accepted its number).
bool setPortFromRecord(SerialPort& port, const std::string& serialPort, PortFromRecord rules);

} // namespace caltrim
