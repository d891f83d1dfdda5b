// SPDX-License-Identifier: GPL-3.0-or-later
// The state of one run of the tester adjust utility (ietrim).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "core/asked_twice.h"
#include "core/checked_exchange.h"
#include "core/clock.h"
#include "core/host_record.h"
#include "core/run_journal.h"
#include "core/serial_port.h"
#include "core/ui.h"
#include "core/value_text.h"
#include "tester/tester_common.h"

namespace caltrim::tester {

inline constexpr int kFactorSlots = 140;
// Slots 1 to 140; slot 0 exists and is never used.
using FactorList = std::array<std::string, kFactorSlots + 1>;

struct IetrimRun {
    IetrimRun(MainWindow& w, SerialPort& p, Clock& c) : window(w), port(p), clock(c) {}
    // MainForm: the boxes and the end of the program.
    MainWindow& window;
    // SerCom on SerialForm: all serial traffic.
    SerialPort& port;
    Clock& clock;
    Regional regional{};
    HostRecord record;
    // Where the record goes back, set when the run reads it (see guardRun).
    std::optional<RecordFile> handback;
    std::string commandLine;
    // None while unknown (the "V" replies without the calibrator's shape, or
    // disagreeing).
    std::optional<float> firmware;
    // The reply of the last checked exchange (the download reads it).
    std::string replyText;
    // The last exchange had a cut or silent attempt: the next may hear the
    // rest or the late start of its reply first (see askChecked).
    bool unsettled = false;
    FactorList TesterFactorList{};
    // Shows (true) or hides (false) SerialForm; nothing when unset.
    std::function<void(bool)> showSerialForm;
    // The command line split at its first blank; the code in upper case.
    std::string functionCode, rangeValue;
    // The value text handed back in resultText.
    std::string currentValueText;
    // The run's adjustment history; none when the program keeps none.
    RunJournal* history = nullptr;
    // The factor file a download wrote: how many factors it holds and the
    // SHA-256 of its bytes (none before one was written).
    struct Written {
        std::size_t factors = 0;
        std::string sha256;
    };
    std::optional<Written> downloaded;
};

// The checked exchange of this program (E367 wording, no pointer change, a
// reply with "*0" CR LF anywhere accepted); keeps the reply in replyText and
// tells whether it was read whole.
inline AskedReply exchangeTesterCommand(IetrimRun& run, const std::string& command) {
    AskedReply asked = askChecked(run.port, run.clock, run.window, command,
                                  testerAdjustCheckedRules(), run.unsettled);
    run.replyText = asked.reply;
    return asked;
}

} // namespace caltrim::tester
