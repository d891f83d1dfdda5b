// SPDX-License-Identifier: GPL-3.0-or-later
// Holds serial port 1 (CALTRIM_COM1) open the way the programs open it, so a
// test can try a program on a port that another process has; prints "held"
// once the port is open and keeps it until its standard input closes.
#include <QCoreApplication>

#include <iostream>
#include <string>

#include "core/errors.h"
#include "platform/qt_serial_port.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    caltrim::QtSerialPort port;
    try {
        port.open();
    } catch (const caltrim::RuntimeError& e) {
        std::cerr << "hold_port: " << e.description() << '\n';
        return 1;
    }
    std::cout << "held" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    port.close();
    return 0;
}
