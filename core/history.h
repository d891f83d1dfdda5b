// SPDX-License-Identifier: GPL-3.0-or-later
// The adjustment history of one run: what the program read, sent and wrote
// back, collected while it runs and rendered at its end as one JSON line for
// the station's history file. The platform writes the line; nothing here
// touches a file.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/host_record.h"

namespace caltrim {

struct RunState;

// The exchange's outcome words.
inline constexpr const char* kAcceptedOutcome = "OK";
inline constexpr const char* kNotAcceptedOutcome = "NOT ACCEPTED";
// The port failed during the exchange; the reply holds the port's error.
inline constexpr const char* kPortErrorOutcome = "PORT ERROR";

class History {
public:
    // Texts are program texts (Windows-1252), except where said otherwise.
    struct Exchange {
        std::string command;
        std::string outcome;
        // The reply as the exchange returned it, or the port's error.
        std::string reply;
        int attempts = 0;
    };
    struct Factors {
        int slot = 0;
        std::vector<std::pair<std::string, double>> values;
    };

    // The start of the run: UTC, ISO 8601 (set by the platform).
    void setTime(std::string utcTime) { time_ = std::move(utcTime); }
    void setProgram(std::string name) { program_ = std::move(name); }
    // The port the run used and the platform's name of it (UTF-8).
    // `instrumentPort` is the name the station settings know the calibrator
    // on it by, when not the port itself (a GPIB device by its address).
    void setPort(std::string port, std::string device, std::string instrumentPort = {});
    // The name to look the instrument up by; empty when no port was used.
    const std::string& instrumentPort() const { return instrumentPort_; }
    // The instrument the station names for the port (UTF-8).
    void setInstrument(std::string instrument) { instrument_ = std::move(instrument); }
    void setFirmware(std::string firmware) { firmware_ = std::move(firmware); }
    // The test point as the program read it from the record.
    void setTestPoint(const HostRecordWorking& record);
    void addFactors(Factors factors) { factors_.push_back(std::move(factors)); }
    void addExchange(Exchange exchange) { exchanges_.push_back(std::move(exchange)); }
    void addEntered(std::string value) { entered_.push_back(std::move(value)); }
    void addBox(std::string title) { boxes_.push_back(std::move(title)); }
    // The verdict fields as written back (or tried); `failure` is the
    // system's reason when the record could not be written.
    void setVerdict(const HostRecord& record, const std::string& failure);
    // Anything else worth keeping (a reading handed over, a download).
    void note(std::string key, std::string value) {
        notes_.emplace_back(std::move(key), std::move(value));
    }

    // The run as one JSON object (UTF-8, no line end).
    std::string line(int exitCode) const;
    // The exchanges so far, in order.
    const std::vector<Exchange>& exchanges() const { return exchanges_; }

private:
    struct TestPoint {
        std::string functionCode, nominal, range, reading, frequency;
    };
    struct Verdict {
        int restartFlag = 0, rerunCountOut = 0;
        std::string resultText, failure;
    };

    std::string time_, program_, port_, device_, instrumentPort_, instrument_, firmware_;
    std::optional<TestPoint> testPoint_;
    std::vector<Factors> factors_;
    std::vector<Exchange> exchanges_;
    std::vector<std::string> entered_, boxes_;
    std::optional<Verdict> verdict_;
    std::vector<std::pair<std::string, std::string>> notes_;
};

// The calls the adjustment code makes; each does nothing for a run that
// keeps no history.

// The test point as just read from the record (AdjustRun does this itself).
void noteTestPoint(RunState& run);
// The factors read before the adjustment that the computation used, by name.
void noteFactorsUsed(RunState& run, int slot, std::vector<std::pair<std::string, double>> values);
// Anything else worth keeping, as key and value.
void note(RunState& run, const std::string& key, const std::string& value);

// The same for programs that keep their own run state (`history` may be null).
void noteTestPoint(History* history, const HostRecord& record);
void noteFirmware(History* history, const std::string& firmware);
void note(History* history, const std::string& key, const std::string& value);

} // namespace caltrim
