// SPDX-License-Identifier: GPL-3.0-or-later
// The adjustment history of one run: what the program read, sent and wrote
// back, collected while it runs and rendered at its end as one JSON line for
// the station's history file. The run tells it what happened through the
// journal it is (core/run_journal.h); the platform writes the line; nothing
// here touches a file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/host_record.h"
#include "core/run_journal.h"

namespace caltrim {

class History final : public RunJournal {
public:
    // Texts are program texts (Windows-1252), except where said otherwise.
    using Exchange = ExchangeReport;
    using Factors = FactorsUsed;

    // The start of the run: UTC, ISO 8601 (set by the platform).
    void setTime(std::string utcTime) { time_ = std::move(utcTime); }
    void setProgram(std::string name) { program_ = std::move(name); }
    // Who ran it and where (UTF-8): the operating system's account and the
    // station's name.
    void setOperator(std::string account) { operator_ = std::move(account); }
    void setStation(std::string station) { station_ = std::move(station); }
    // The program's version (what --version tells) and the source revision
    // it was built from, when the build knew it.
    void setVersion(std::string version, std::string revision) {
        version_ = std::move(version);
        revision_ = std::move(revision);
    }
    // The calibrator's own answer to the identity query ("T", "V"), the
    // first one accepted, as the reply was kept; empty until then.
    const std::string& identity() const { return identity_; }
    // Where the identity goes the moment it is known (the station checks it
    // against the instrument it names).
    void setIdentitySink(std::function<void(const std::string& reply)> sink) {
        identitySink_ = std::move(sink);
    }
    // The serial number the station gives for the instrument (UTF-8).
    void setInstrumentSerial(std::string serial) { instrumentSerial_ = std::move(serial); }
    // What names this run among all runs (the start and the process), in
    // its line and in every intent line.
    void setRunId(std::string id) { runId_ = std::move(id); }
    // Where an intent line goes the moment it is made: a line that says which
    // command the run is about to send, written (and flushed to the disk)
    // ahead of every command but a query, so that a run that never gets to
    // its own line still leaves a trace of a factor it may have set.
    // The sink is given the command and renders the line (intentLine) when
    // it has told the history what it knows of the station (the instrument).
    void setIntentSink(std::function<void(const std::string& command)> sink) {
        intentSink_ = std::move(sink);
    }
    // The port the run used and the platform's name of it (UTF-8).
    // `instrumentPort` is the name the station settings know the calibrator
    // on it by, when not the port itself (a GPIB device by its address).
    void setPort(std::string port, std::string device, std::string instrumentPort) override;
    // The name to look the instrument up by; empty when no port was used.
    const std::string& instrumentPort() const { return instrumentPort_; }
    // The instrument the station names for the port (UTF-8).
    void setInstrument(std::string instrument) { instrument_ = std::move(instrument); }
    void setFirmware(std::string firmware) override { firmware_ = std::move(firmware); }
    // The test point as the program read it from the record.
    void setTestPoint(const HostRecordWorking& record) override;
    void addFactors(Factors factors) override { factors_.push_back(std::move(factors)); }
    // What the run's port tells (ExchangeObserver).
    void portOpened(const std::string& port, const std::string& device) override {
        setPort(port, device, {});
    }
    void aboutToSend(const std::string& command) override;
    void exchanged(const ExchangeReport& exchange) override;
    void addEntered(std::string value) { entered_.push_back(std::move(value)); }
    void addBox(std::string title) { boxes_.push_back(std::move(title)); }
    // The verdict fields as written back (or tried); `failure` is the
    // system's reason when the record could not be written.
    void setVerdict(const HostRecord& record, const std::string& failure) override;
    // Anything else worth keeping (a reading handed over, a download).
    void note(std::string key, std::string value) override {
        notes_.emplace_back(std::move(key), std::move(value));
    }

    // The run as one JSON object (UTF-8, no line end).
    std::string line(int exitCode) const;
    // The intent to send `command` as one JSON object (UTF-8, no line end):
    // the run so far as line() renders it, without a verdict and an exit
    // code, and the command as "intent".
    std::string intentLine(const std::string& command) const;
    // Whether `command` only asks (the identity, frequency, status, factor
    // dump and download queries): no intent is written for it.
    static bool query(std::string_view command);
    // Whether `command` asks the calibrator who it is ("T" of the K615/K819,
    // "V" of the E367).
    static bool identityQuery(std::string_view command);
    // The exchanges so far, in order.
    const std::vector<Exchange>& exchanges() const { return exchanges_; }

private:
    std::string render(const std::string* intent, int exitCode) const;

    struct Verdict {
        int restartFlag = 0, rerunCountOut = 0;
        std::string resultText, failure;
    };

    std::string time_, program_, runId_, port_, device_, instrumentPort_, instrument_, firmware_;
    std::string operator_, station_, version_, revision_, identity_, instrumentSerial_;
    std::function<void(const std::string&)> intentSink_, identitySink_;
    // The command of an exchange under way: a line rendered meanwhile (the
    // run interrupted) holds it with kInterruptedOutcome.
    std::optional<std::string> pending_;
    // The record as the program read it (setTestPoint).
    std::optional<HostRecordWorking> testPoint_;
    std::vector<Factors> factors_;
    std::vector<Exchange> exchanges_;
    std::vector<std::string> entered_, boxes_;
    std::optional<Verdict> verdict_;
    std::vector<std::pair<std::string, std::string>> notes_;
};

} // namespace caltrim
