// SPDX-License-Identifier: GPL-3.0-or-later
// gpibmeter: one reading of the 34401A multimeter over GPIB, handed to the
// host in the exchange record.
#pragma once

#include <optional>
#include <string>

#include "core/clock.h"
#include "core/host_record.h"
#include "core/run_journal.h"
#include "core/ui.h"
#include "core/window_layout.h"
#include "system/gpib.h"

namespace caltrim::dmm {

inline constexpr const char* kProgramTitle = "gpibmeter";
inline constexpr const char* kCaption = "HP / Agilent gpibmeter";
// DMMForm: a small window whose bordered ActionLab fills it.
extern const WindowLayout kDmmFormLayout;

// The reading handed on when the meter's value is out of range, or when the
// meter gave none.
inline constexpr const char* kOutOfRangeReading = "1.0E20";
// Every reply is read into a buffer of this many blanks.
inline constexpr int kReadBufferLength = 30;

// The 34401A's device settings: board 0, no secondary address, a time limit
// of 1 s (code 11), EOI with the last byte written, no end-of-string byte.
struct MeterSettings {
    static constexpr int kBoard = 0;
    static constexpr int kSecondaryAddress = 0;
    static constexpr int kTimeoutCode = 11;
    static constexpr int kEot = 1;
    static constexpr int kEos = 0;
};

// Status texts.
inline constexpr const char* kReadingFromDmm = "Reading from DMM...";
inline constexpr const char* kNoReading = "NO READING";
inline constexpr const char* kPassingBack = "Passing data back to Quillon...";

// Everything one run of gpibmeter holds.
struct DmmRun {
    DmmRun(MainWindow& w, Gpib& g, Clock& c) : window(w), gpib(g), clock(c) {}
    MainWindow& window; // DMMForm
    Gpib& gpib;
    Clock& clock;
    // ExtCtrl.dat, named by the current directory's path.
    RecordFile recordFile{currentDirectoryRecordPath(), RecordFile::kStandard};
    HostRecord record;
    // Where the record goes back, set when the run reads it (see guardRun).
    std::optional<RecordFile> handback;
    // The driver's per-thread status variables, registered before the first
    // GPIB call.
    bool globalsRegistered = false;
    int ibsta = 0, iberr = 0, ibcnt = 0;
    long ibcntl = 0;
    // False after readMeter when the meter gave no reading (a time-out, a
    // failed call, an unusable address).
    bool meterAnswered = false;
    // The run's adjustment history; none when the program keeps none.
    RunJournal* history = nullptr;
};

// The GPIB primary address of the meter: leadingNumber of serialPort,
// rounded to the nearest whole number (halves to the even one). Raises
// "Overflow" when it does not fit a 16-bit integer.
int meterAddress(const std::string& serialPort);

// The reading text of a reply buffer: the buffer as it stands, or
// kOutOfRangeReading when its leading number is beyond 1e20 in magnitude (or
// beyond the range of numbers altogether).
std::string readingText(const std::string& buffer);

// One transaction with the meter: "READ?" and its reply. Binds the driver and
// registers the thread globals first; when either fails, tells the operator in
// a critical box and ends the program (the record is not written). Returns
// the reading text and sets meterAnswered; without a reply the text is
// kOutOfRangeReading. The device handle, once opened, is always taken
// offline and the pointer set back.
std::string readMeter(DmmRun& run);

// The whole program: read the record, show DMMForm, read the meter, write
// the reading back and end. Never returns.
[[noreturn]] void runGpibMeter(DmmRun& run);

} // namespace caltrim::dmm
