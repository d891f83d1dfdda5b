// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/history.h"

#include <gtest/gtest.h>

#include "core/calibrator_link.h"
#include "core/checked_exchange.h"
#include "core/errors.h"
#include "tests/unit/fake_serial_port.h"
#include "tests/unit/fake_window.h"

namespace caltrim {
namespace {

// The commands part of the line, for comparing exchanges.
std::string commandsOf(const History& history) {
    const std::string line = history.line(0);
    const auto start = line.find("\"commands\":");
    return line.substr(start, line.find(",\"entered\"") - start);
}

// Both exchanges keep every command with its outcome, reply and attempts,
// whichever way it went; a port without a history keeps nothing.
TEST(HistoryExchanges, EveryCommandIsKeptWithItsOutcome) {
    struct Case {
        const char* name;
        bool checked;
        const char* reply; // nullptr: the port cannot be opened
        const char* kept;
    };
    const Case cases[] = {
        {"accepted", false, "10.2\r\n*0\r\n",
         R"("commands":[{"command":"T","outcome":"OK","reply":"10.2\r\n*0\r\n","attempts":1}])"},
        {"silent", false, "",
         R"("commands":[{"command":"T","outcome":"NOT ACCEPTED","reply":"","attempts":5}])"},
        {"port error", false, nullptr,
         R"("commands":[{"command":"T","outcome":"PORT ERROR","reply":"Port not found","attempts":0}])"},
        {"checked, accepted", true, "*0\r\n",
         R"("commands":[{"command":"T","outcome":"OK","reply":"*0\r\n","attempts":1}])"},
        {"checked, refused", true, "E12\r\n*0\r\n",
         R"("commands":[{"command":"T","outcome":"NOT ACCEPTED","reply":"E12\r\n*0\r\n","attempts":1}])"},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        FakeSerialPort port(clock);
        FakeWindow window;
        History history;
        port.recordTo(&history);
        if (c.reply == nullptr) {
            port.failOn(FakeSerialPort::Op::Open, "Port not found");
        } else if (*c.reply != '\0') {
            port.answer("T", c.reply);
        }
        if (c.checked) {
            exchangeCheckedCommand(port, clock, window, "T");
        } else {
            CalibratorLink link(port, clock, &window);
            passOver([&] { link.exchangeCommand("T"); });
        }
        EXPECT_EQ(commandsOf(history), c.kept) << c.name;

        port.recordTo(nullptr);
        CalibratorLink link(port, clock, &window);
        passOver([&] { link.exchangeCommand("T"); });
        EXPECT_EQ(commandsOf(history), c.kept) << c.name << ", after recording stopped";
    }
}

// Program texts are Windows-1252 and come out as UTF-8 JSON; numbers keep
// every digit; what was never learnt is null or empty; a record that could
// not be written says so.
TEST(HistoryLine, RendersTheRunAsOneJsonObject) {
    History history;
    history.setTime("2025-03-01T09:00:00Z");
    history.setProgram("trim-ac3");
    HostRecord record;
    record.restartFlag = -1;
    record.resultText = "12.5\xB5V \"x\"";
    history.setVerdict(record, "No space left on device");
    history.addFactors(
        {5, {{"fullScale", 268500000}, {"zero", -40}, {"gain", 0.5}, {"balance", 268000000}}});
    history.addBox("Problem Encountered");
    history.addEntered("1.2345");
    history.note("downloads", "42");
    EXPECT_EQ(
        history.line(1),
        R"({"time":"2025-03-01T09:00:00Z","program":"trim-ac3","port":"","device":"",)"
        R"("instrument":"","firmware":"","testPoint":null,)"
        R"("factorsBefore":[{"slot":5,"values":{"fullScale":268500000,"zero":-40,"gain":0.5,"balance":268000000}}],)"
        R"("commands":[],"entered":["1.2345"],"boxes":["Problem Encountered"],)"
        R"("verdict":{"restartFlag":-1,"rerunCountOut":0,"resultText":"12.5µV \"x\"          ",)"
        R"("written":false,"failure":"No space left on device"},)"
        R"("notes":[{"key":"downloads","value":"42"}],"exitCode":1})");
}

// The instrument is looked up by the port's name, or for a GPIB meter by its
// address; a run that used no port has none to look up.
TEST(HistoryLine, NamesThePortTheDeviceAndTheInstrument) {
    struct Case {
        const char* name;
        std::string port, device, instrumentPort, lookUp, instrument, fields;
    } cases[] = {
        {"no port", "", "", "", "", "", R"("port":"","device":"","instrument":"")"},
        {"serial port", "COM1", "/dev/ttyUSB0", "", "COM1", "K819 SN 123456",
         R"("port":"COM1","device":"/dev/ttyUSB0","instrument":"K819 SN 123456")"},
        {"GPIB meter", "GPIB0", "address 22", "GPIB22", "GPIB22", "34401A \"B\u00e4nk 2\"",
         R"("port":"GPIB0","device":"address 22","instrument":"34401A \"Bänk 2\"")"},
    };
    for (const Case& c : cases) {
        History history;
        if (!c.port.empty()) history.setPort(c.port, c.device, c.instrumentPort);
        EXPECT_EQ(history.instrumentPort(), c.lookUp) << c.name;
        history.setInstrument(c.instrument);
        EXPECT_NE(history.line(0).find(c.fields), std::string::npos)
            << c.name << ": " << history.line(0);
    }
}

} // namespace
} // namespace caltrim
