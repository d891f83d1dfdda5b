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

// A "Y" reply of `length` blanks with 9-character right-aligned numbers at the
// given 1-based columns.
inline std::string factorDump(const std::map<int, long>& fields, std::size_t length = 60) {
    std::string text(length, ' ');
    for (const auto& [column, value] : fields) {
        char field[16];
        std::snprintf(field, sizeof field, "%9ld", value);
        text.replace(static_cast<std::size_t>(column - 1), 9, field);
    }
    return text + "\r\n*0\r\n";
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
        port().answer("T", "10.2 K615 MULTIFUNCTION CALIBRATOR  SERIAL 000123  REV A*0\r\n");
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
