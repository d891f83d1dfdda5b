// SPDX-License-Identifier: GPL-3.0-or-later
// What a run tells whoever keeps account of it (the station's adjustment
// history): besides its port's traffic, the test point it read, the firmware,
// the factors its computation used, its verdict and notes. The adjustment
// code calls the note functions below and never needs to know who listens.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/exchange_observer.h"
#include "core/host_record.h"

namespace caltrim {

// The note a program leaves when it refuses to send a factor. Its value
// starts with one of the two kinds, then ": " and the system's own text
// (">10% LOW!", "Value Out of Range").
inline constexpr const char* kRefusedNote = "refused";
// The note of a run whose calibrator did not name the serial number the
// station gives for it.
inline constexpr const char* kInstrumentMismatchNote = "instrument mismatch";
inline constexpr const char* kBandExceeded = "band exceeded";
inline constexpr const char* kValueOutOfRange = "value out of range";

// Factors read before the adjustment that the computation used, by name.
struct FactorsUsed {
    int slot = 0;
    std::vector<std::pair<std::string, double>> values;
};

class RunJournal : public ExchangeObserver {
public:
    // The port the run used and the platform's name of it (UTF-8).
    // `instrumentPort` is the name the station settings know the calibrator
    // on it by, when not the port itself (a GPIB device by its address).
    virtual void setPort(std::string port, std::string device, std::string instrumentPort) = 0;
    // The test point as the program read it from the record.
    virtual void setTestPoint(const HostRecordWorking& record) = 0;
    virtual void setFirmware(std::string firmware) = 0;
    virtual void addFactors(FactorsUsed factors) = 0;
    // The verdict fields as written back (or tried); `failure` is the
    // system's reason when the record could not be written.
    virtual void setVerdict(const HostRecord& record, const std::string& failure) = 0;
    // Anything else worth keeping (a reading handed over, a download).
    virtual void note(std::string key, std::string value) = 0;

protected:
    ~RunJournal() = default;
};

// The calls the adjustment code makes; each does nothing for a run that
// keeps no account (`journal` null). A run state has its own forms of them
// (core/adjust_run.h).
void noteTestPoint(RunJournal* journal, const HostRecord& record);
void noteFirmware(RunJournal* journal, const std::string& firmware);
void noteFactorsUsed(RunJournal* journal, int slot,
                     std::vector<std::pair<std::string, double>> values);
void note(RunJournal* journal, const std::string& key, const std::string& value);

} // namespace caltrim
