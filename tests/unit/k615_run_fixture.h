// SPDX-License-Identifier: GPL-3.0-or-later
// Whole runs of the K615/K819 adjust programs against the fake calibrator:
// the record of a test point, a calibrator that answers every query but the
// one a test answers itself, the runs of each family and the factor commands
// they sent.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ac/ac_adjust.h"
#include "dc/dc_adjust.h"
#include "ohmsyn-power/ohmsyn_power_adjust.h"
#include "tests/unit/adjust_run_fixture.h"

namespace caltrim {

// Answers `command` on `port`: its first writing with `reply` whole, each
// attempt of the next exchange with the next of `attempts` (the last again
// for any later writing); other commands are left to the port's rules.
inline void answerSecondWith(FakeSerialPort& port, const std::string& command,
                             const std::string& reply,
                             std::vector<FakeSerialPort::Pieces> attempts) {
    port.responder = [command, reply, attempts = std::move(attempts),
                      writes = 0](const std::string& written) mutable -> FakeSerialPort::Pieces {
        if (written != command) return {};
        if (writes++ == 0) return {{reply}};
        const auto n = static_cast<std::size_t>(writes - 2);
        return attempts[std::min(n, attempts.size() - 1)];
    };
}

class K615RunFixture : public AdjustRunFixture {
public:
    using AdjustRunFixture::port;
    // Answers the identity, frequency and factor commands, but `except`
    // (left to the test), the frequency at `frequency` Hz.
    void answerTheRest(const std::string& except = "Y", const std::string& frequency = "1000") {
        if (except != "T") port().answer("T", identityReply("10.2"));
        if (except != "X") port().answer("X", "FREQUENCY\r\n  " + frequency + "\r\n*0\r\n");
        if (except != "%") port().answer("%", "OPR AC3 FRQ " + frequency + "\r\n*0\r\n");
        for (const char* letter : {"P", "N", "Z"})
            port().answerPrefix(letter, "*0\r\n");
    }
    void record(const std::string& function, const std::string& nominal, const std::string& range,
                const std::string& reading, const std::string& frequency = "") {
        HostRecord r = pointRecord(function, nominal, range, reading);
        r.frequency = frequency;
        writeHostRecord(r, recordFile);
    }
    int runAc(const ac::AcBuild& build) {
        return runToEnd(
            [&](RunState& state, auto adjustRun) {
                ac::AcRun run{state, build};
                adjustRun(ac::acRunConfig(run));
            },
            LinkRules{true, build.crLfEndsReply});
    }
    int runDc(const dc::DcBuild& build = dc::kTrimDc) {
        return runToEnd([&](RunState& state, auto adjustRun) {
            dc::DcRun run{state, build};
            adjustRun(dc::dcRunConfig(run));
        });
    }
    int runSyn(const ohmsyn_power::SynBuild& build = ohmsyn_power::kTrimOhmsyn) {
        return runToEnd([&](RunState& state, auto adjustRun) {
            ohmsyn_power::SynRun run{state, build};
            adjustRun(ohmsyn_power::synRunConfig(run));
        });
    }
    // Every command but the queries, in the order sent.
    std::vector<std::string> factorCommands() {
        std::vector<std::string> out;
        for (const std::string& c : port().commands())
            if (c != "T" && c != "X" && c != "%" && c != "Y" && c != "V") out.push_back(c);
        return out;
    }
};

} // namespace caltrim
