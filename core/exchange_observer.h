// SPDX-License-Identifier: GPL-3.0-or-later
// What a serial port and the exchanges on it (the calibrator link's and the
// checked exchange's) tell whoever the run has them report to
// (SerialPort::recordTo): the port opened, and every command with its outcome
// and reply. The run supplies the observer; the exchanges know nothing of
// what it does with what they tell.
#pragma once

#include <string>

namespace caltrim {

// The exchange's outcome words.
inline constexpr const char* kAcceptedOutcome = "OK";
inline constexpr const char* kNotAcceptedOutcome = "NOT ACCEPTED";
// The port failed during the exchange; the reply holds the port's error.
inline constexpr const char* kPortErrorOutcome = "PORT ERROR";
// The port failed after the command was written, before it was acknowledged
// (the calibrator vanished): the command may have been carried out. The
// reply holds the port's error.
inline constexpr const char* kSentUnacknowledgedOutcome = "SENT, NOT ACKNOWLEDGED";
// The run ended (a signal, a crash, the power) after it said it would send
// the command and before its history line was written: the command may have
// been carried out. Only the history's readers give it.
inline constexpr const char* kInterruptedOutcome = "INTERRUPTED";

// One exchange as it went. Texts are program texts (Windows-1252).
struct ExchangeReport {
    std::string command;
    std::string outcome;
    // The reply as the exchange returned it, or the port's error.
    std::string reply;
    int attempts = 0;
};

class ExchangeObserver {
public:
    // The port is being opened: its name ("COM3") and the platform's name of
    // its device (UTF-8).
    virtual void portOpened(const std::string& port, const std::string& device) = 0;
    // An exchange of `command` is about to begin: nothing has been written
    // yet.
    virtual void aboutToSend(const std::string& command) { (void)command; }
    // An exchange has ended, whichever way it went.
    virtual void exchanged(const ExchangeReport& exchange) = 0;

protected:
    ~ExchangeObserver() = default;
};

} // namespace caltrim
