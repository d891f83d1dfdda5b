// The serial command exchange with the calibrator.
#pragma once

#include <string>

#include "core/clock.h"
#include "core/serial_port.h"
#include "core/ui.h"

namespace caltrim {

struct LinkRules {
    // Append "OK" / "NOT ACCEPTED" and a carriage return to the status text.
    bool logWord = true;
    // A reply ending in CR LF (with or without "*0") also ends the attempts.
    bool crLfEndsReply = false;
};

class CalibratorLink {
public:
    CalibratorLink(SerialPort& port, Clock& clock, ActionLog* log, LinkRules rules = {})
        : port_(port), clock_(clock), log_(log), rules_(rules) {}

    // Sends `command` + CR and returns the reply (possibly empty or without
    // terminator). Serial errors (RuntimeError) pass to the caller.
    std::string exchangeCommand(const std::string& command);

    SerialPort& port() { return port_; }
    Clock& clock() { return clock_; }

private:
    SerialPort& port_;
    Clock& clock_;
    ActionLog* log_;
    LinkRules rules_;
};

} // namespace caltrim
