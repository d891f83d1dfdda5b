// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/port_number.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/serial_port.h"

namespace caltrim {
namespace {

// Records every number offered, refusing 0 and less as a real port does.
class NumberedPort : public SerialPort {
public:
    std::vector<int> offered;
    void setPortNumber(int number) override {
        offered.push_back(number);
        if (number <= 0) throw RuntimeError("Invalid port number");
        number_ = number;
    }
    int portNumber() const override { return number_; }
    void open() override {}
    void discardInput() override {}
    void write(const std::string&) override {}
    int waiting() override { return 0; }
    std::string readWaiting() override { return ""; }
    void close() override {}

private:
    int number_ = 1;
};

TEST(SetPortFromRecord, TakesTheNumberAtTheEndUnderEachProgramsGuard) {
    // requireCom: the adjust programs and ietrim; without it: factorpeek and
    // iepeek, which also offer 0 for an empty field.
    const struct {
        const char* field;
        bool requireCom;
        bool taken;
        std::vector<int> offered;
        int number; // the port's number afterwards
    } cases[] = {
        {"COM3", true, true, {3}, 3},
        {"COM3", false, true, {3}, 3},
        // The whole number at the end: COM12 is port 12, never port 2.
        {"COM12", true, true, {12}, 12},
        {"COM10", true, true, {10}, 10},
        {"COM99", true, true, {99}, 99},
        {"COM01", true, true, {1}, 1},
        {"COM9", true, true, {9}, 9},
        {" COM3", true, true, {3}, 3},
        {"COMX", true, true, {0}, 1},
        {"COM1E3", true, true, {3}, 3},
        {"", true, false, {}, 1},
        {"", false, true, {0}, 1}, // refused, passed over
        {"3", true, false, {}, 1},
        {"3", false, true, {3}, 3},
        {"com4", true, false, {}, 1}, // "COM" in capitals only
        {"com4", false, true, {4}, 4},
        {"COM", true, true, {0}, 1},   // "M" reads 0: refused
        {"COMx9", true, true, {9}, 9}, // "COM" anywhere in the field
        {"COM5 ", true, true, {0}, 1},
    };
    for (const auto& c : cases) {
        NumberedPort port;
        EXPECT_EQ(setPortFromRecord(port, c.field, {.requireCom = c.requireCom}), c.taken)
            << c.field << " " << c.requireCom;
        EXPECT_EQ(port.offered, c.offered) << c.field << " " << c.requireCom;
        EXPECT_EQ(port.portNumber(), c.number) << c.field << " " << c.requireCom;
    }
}

} // namespace
} // namespace caltrim
