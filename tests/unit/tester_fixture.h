// SPDX-License-Identifier: GPL-3.0-or-later
// Shared set-up of the tester program tests: a fresh current directory with
// an ExtCtrl.dat, a fake E367 on the fake port and a recording window.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/host_record.h"
#include "tests/unit/fake_serial_port.h"
#include "tests/unit/fake_window.h"
#include "tests/unit/portable.h"

namespace caltrim::tester {

// A "V" reply of more than 50 characters that starts with `version`.
inline std::string versionReply(const std::string& version) {
    return version + " E367 INSTALLATION TESTER CALIBRATOR SN 000000\r\n*0\r\n";
}

class TesterDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        before_ = fs::current_path();
        directory_ = fs::temp_directory_path() /
                     ("caltrim-tester-" + std::to_string(test::processId()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        fs::current_path(directory_);
    }
    void TearDown() override {
        std::filesystem::current_path(before_);
        std::filesystem::remove_all(directory_);
    }

    static std::string readFile(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void writeFile(const std::string& name, const std::string& text) {
        std::ofstream(name, std::ios::binary) << text;
    }
    // Writes ExtCtrl.dat of `length` bytes from `record`'s fields.
    static void writeRecord(const HostRecord& record, int length) {
        writeHostRecord(record, RecordFile{"ExtCtrl.dat", length});
    }

    FakeClock clock;
    FakeSerialPort port{clock};
    FakeWindow window;

private:
    std::filesystem::path before_, directory_;
};

} // namespace caltrim::tester
