// SPDX-License-Identifier: GPL-3.0-or-later
#include "dmm/gpib_meter.h"

#include <cmath>
#include <cstdlib>

#include "core/adjust_run.h"
#include "core/errors.h"
#include "core/value_text.h"

namespace caltrim::dmm {

const WindowLayout kDmmFormLayout{
    .width = 4800,
    .height = 1500,
    .storedCaption = kCaption,
    .actionLab = {0, 0, 4800, 1500},
    .pictures = {},
};

namespace {

// The query and its length as sent: "READ?" and one line feed.
constexpr char kQuery[] = "READ?\n";
constexpr std::size_t kQueryLength = sizeof kQuery - 1;

constexpr double kLargestReading = 1e20;

void appendLog(DmmRun& run, const std::string& text) {
    run.window.append(text);
    run.window.redraw();
}

// A critical box, then the end of the program; the thread globals are
// unregistered after the box when asked.
[[noreturn]] void quit(DmmRun& run, const std::string& text, bool unregister = false) {
    run.window.messageBox(text, run.window.programTitle(), BoxIcon::Critical);
    if (unregister) run.gpib.UnregisterGpibGlobalsForThread();
    run.window.exitProgram(0);
    std::abort(); // exitProgram never returns
}

// Binds the driver and registers the thread globals, once, before the first
// GPIB call; ends the program when either fails.
void connectDriver(DmmRun& run) {
    if (run.globalsRegistered) return;
    if (const auto problem = run.gpib.bind()) quit(run, *problem);
    Gpib& gpib = run.gpib;
    auto registerGlobals = [&] {
        return gpib.RegisterGpibGlobalsForThread(&run.ibsta, &run.iberr, &run.ibcnt, &run.ibcntl);
    };
    int result = registerGlobals();
    if (result == 1) { // already registered: register afresh
        gpib.UnregisterGpibGlobalsForThread();
        result = registerGlobals();
        if (result == 1) result = 0;
    }
    switch (result) {
    case 0:
        run.globalsRegistered = true;
        return;
    case 2:
        quit(run, "Operating System is not multi-threaded. Quitting the Program!", true);
    case 3:
        quit(run, "Unable to register GPIB thread globals. Quitting the Program!", true);
    default:
        quit(run, "Unknown Error for Registering GPIB Globals!!! Quitting the Program!");
    }
}

bool failed(int status) {
    return (status & kGpibErr) != 0;
}

} // namespace

int meterAddress(const std::string& serialPort) {
    // Rounded to the nearest, halves to the even one (the default rounding
    // mode, which the programs never change).
    const double rounded = std::nearbyint(leadingNumber(serialPort));
    if (!(rounded >= -32768.0 && rounded <= 32767.0)) throw RuntimeError(kOverflow);
    return static_cast<int>(rounded);
}

std::string readingText(const std::string& buffer) {
    const double value = leadingNumber(buffer);
    // A number beyond the range of a double reads as infinity: out of range too.
    if (!std::isfinite(value) || std::fabs(value) > kLargestReading) return kOutOfRangeReading;
    return buffer;
}

std::string readMeter(DmmRun& run) {
    run.meterAnswered = false;
    run.window.setWaitCursor(true);
    int address = 0;
    try {
        address = meterAddress(run.record.working.serialPort);
    } catch (const RuntimeError&) {
        // No device can be opened at that address: no reading.
        run.window.setWaitCursor(false);
        return kOutOfRangeReading;
    }
    if (run.history != nullptr)
        run.history->setPort("GPIB" + std::to_string(MeterSettings::kBoard),
                             "address " + std::to_string(address),
                             "GPIB" + std::to_string(address));
    connectDriver(run);

    Gpib& gpib = run.gpib;
    const int ud =
        gpib.ibdev(MeterSettings::kBoard, address, MeterSettings::kSecondaryAddress,
                   MeterSettings::kTimeoutCode, MeterSettings::kEot, MeterSettings::kEos);
    if (ud < 0) {
        run.window.setWaitCursor(false);
        return kOutOfRangeReading;
    }

    // Any failed call ends the transaction: no reading, and the handle goes
    // offline below all the same.
    std::string reading = kOutOfRangeReading;
    bool ok = !failed(gpib.ibclr(ud)) && !failed(gpib.ibwrt(ud, kQuery, kQueryLength));
    if (ok) {
        // A frequency takes the meter's gate time to measure.
        waitSeconds(run.clock, run.record.working.functionCode == "FREQ" ? 1.0 : 0.0);
        std::string buffer(kReadBufferLength, ' ');
        const int status = gpib.ibrd(ud, buffer.data(), kReadBufferLength);
        // A time-out leaves the buffer as it was: the meter gave no reading,
        // and the transaction ends in the usual way.
        const bool timedOut = (status & kGpibTimo) != 0;
        ok = !failed(status) || timedOut;
        if (ok) {
            waitSeconds(run.clock, 0.4);
            const bool answered = !timedOut && buffer != std::string(kReadBufferLength, ' ');
            if (answered) reading = readingText(buffer);
            waitSeconds(run.clock, 0.2);
            const bool cleared = !failed(gpib.ibclr(ud));
            ok = answered && cleared;
        }
    }
    ok = !failed(gpib.ibonl(ud, 0)) && ok;
    run.window.setWaitCursor(false);
    run.meterAnswered = ok;
    return ok ? reading : kOutOfRangeReading;
}

void runGpibMeter(DmmRun& run) {
    readHostRecord(run.record, run.recordFile);
    run.handback = run.recordFile;
    noteTestPoint(run.history, run.record);
    run.window.show();
    appendLog(run, kReadingFromDmm);
    const std::string reading = readMeter(run);
    appendLog(run, std::string(run.meterAnswered ? "OK" : kNoReading) + "\r");
    appendLog(run, "Reading = " + reading + "\r");
    appendLog(run, kPassingBack);

    run.record.reading = reading;
    run.record.working.reading = reading;
    run.record.restartFlag = 0;
    run.record.rerunCountOut = 0;
    run.record.working.restartFlag = 0;
    run.record.working.rerunCountOut = 0;
    note(run.history, "reading", reading);
    writeRecordAndEnd(run.window, run.record, run.recordFile, run.history);
}

} // namespace caltrim::dmm
