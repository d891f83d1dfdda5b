// SPDX-License-Identifier: GPL-3.0-or-later
// A whole run of an adjust program against a fake calibrator: the record in a
// scratch directory, the fake port, window and clock, and the run to its end.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "core/adjust_run.h"
#include "fake_serial_port.h"
#include "fake_window.h"

namespace caltrim {

// A "Y" reply as the calibrator writes it for the functions whose factors
// sit in one line: four 9-character right-aligned fields at columns 1, 12, 23
// and 34 (0 where `fields` gives none).
inline std::string factorDump(const std::map<int, long>& fields) {
    std::string line;
    for (const int column : {1, 12, 23, 34}) {
        const auto it = fields.find(column);
        char field[16];
        std::snprintf(field, sizeof field, "%9ld", it != fields.end() ? it->second : 0L);
        line += (line.empty() ? "" : "  ") + std::string(field);
    }
    for (const auto& [column, value] : fields)
        EXPECT_TRUE(column == 1 || column == 12 || column == 23 || column == 34) << column;
    return line + "\r\n*0\r\n";
}

// An AC "Y" reply as the calibrator writes it, all fields 0 but those that
// `fields` gives by 1-based column: the header line (columns 1, 12, 23), one
// extra line when the slot lines start at column 58, and 40 slot lines of two
// fields from `firstSlotColumn`.
inline std::string acFactorDump(const std::map<int, long>& fields, int firstSlotColumn = 36) {
    const std::string zero = "        0";
    std::string text = zero + "  " + zero + "  " + zero + "  \r\n";
    if (firstSlotColumn == 58) text += zero + "  " + zero + "\r\n";
    for (int k = 1; k <= 40; ++k)
        text += zero + "  " + zero + "\r\n";
    for (const auto& [column, value] : fields) {
        char field[16];
        std::snprintf(field, sizeof field, "%9ld", value);
        const auto at = static_cast<std::size_t>(column - 1);
        EXPECT_EQ(text.substr(at, 9), zero) << "no field at column " << column;
        text.replace(at, 9, field);
    }
    return text + "*0\r\n";
}

// The identity of a K615/K819 with `firmware`, as "T" returns it.
inline std::string identityReply(const std::string& firmware) {
    return firmware + " K615 MULTIFUNCTION CALIBRATOR  SERIAL 000123  REV A\r\n*0\r\n";
}

inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class AdjustRunFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() /
              (std::string("caltrim-") + info->test_suite_name() + "-" + info->name() + "-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        std::filesystem::create_directories(dir);
        recordFile.path = (dir / "ExtCtrl.dat").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The record of a test point as the host writes it, on port COM3.
    static HostRecord pointRecord(const std::string& function, const std::string& nominal,
                                  const std::string& range, const std::string& reading,
                                  int rerunCount = 3, const std::string& mode = "") {
        HostRecord r;
        r.functionCode = function;
        r.nominal = nominal;
        r.range = range;
        r.reading = reading;
        r.percentOfSpec = 12;
        r.mode = mode;
        r.resultText = "left by the host";
        r.rerunCountIn = static_cast<std::int16_t>(rerunCount);
        r.serialPort = "COM3";
        return r;
    }

    void writeRecord(const std::string& function, const std::string& nominal,
                     const std::string& range, const std::string& reading, int rerunCount = 3,
                     const std::string& mode = "") {
        writeHostRecord(pointRecord(function, nominal, range, reading, rerunCount, mode),
                        recordFile);
    }

    HostRecord readBack() {
        HostRecord r;
        readHostRecord(r, recordFile);
        return r;
    }

    // A K615/K819 that identifies itself, dumps `yReply` and takes every
    // factor command.
    void calibrator(const std::string& yReply) {
        port().answer("T", identityReply("10.2"));
        port().answer("Y", yReply);
        for (const char* letter : {"P", "N", "Z"})
            port().answerPrefix(letter, "*0\r\n");
    }

    // Runs `config` on a fresh run state to the end of the program; returns
    // the exit code. `makeConfig` builds the config from the run state.
    template <typename MakeConfig>
    int runToEnd(MakeConfig&& makeConfig, LinkRules rules = {true, false}) {
        CalibratorLink link(port(), clock, &window, rules);
        RunState state(window, link, clock);
        try {
            makeConfig(state, [&](AdjustRunConfig config) {
                config.recordFile = recordFile;
                AdjustRun(state, config);
            });
        } catch (const ProgramExit& end) {
            return end.code;
        }
        return -1;
    }

    // A fresh calibrator and window for the next case of a table.
    void reset() {
        portHolder = std::make_unique<FakeSerialPort>(clock);
        window = FakeWindow{};
    }

    std::filesystem::path dir;
    RecordFile recordFile;
    FakeClock clock;
    std::unique_ptr<FakeSerialPort> portHolder = std::make_unique<FakeSerialPort>(clock);
    FakeSerialPort& port() { return *portHolder; }
    FakeWindow window;
};

} // namespace caltrim
