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

// A port that goes while the command's acknowledgement is awaited: the
// command went out and may have been carried out, which the history tells
// apart from a port that failed before anything was written.
TEST(HistoryExchanges, ACommandWrittenAndNeverAcknowledgedIsKeptAsSent) {
    for (const FakeSerialPort::Op op : {FakeSerialPort::Op::Waiting, FakeSerialPort::Op::Read}) {
        FakeClock clock;
        FakeSerialPort port(clock);
        History history;
        port.recordTo(&history);
        port.responder = [&](const std::string&) {
            port.failOn(op, "The port is no longer there");
            return FakeSerialPort::Pieces{{"*0\r\n", 0.05}};
        };
        CalibratorLink link(port, clock, nullptr);
        EXPECT_THROW(link.exchangeCommand("P268408615"), RuntimeError);
        EXPECT_EQ(commandsOf(history),
                  R"("commands":[{"command":"P268408615","outcome":"SENT, NOT ACKNOWLEDGED",)"
                  R"("reply":"The port is no longer there","attempts":1}])");
    }
    // The checked exchange passes the port's failure over: it keeps the
    // command as sent all the same, and one it could not write as refused.
    for (const bool written : {true, false}) {
        FakeClock clock;
        FakeSerialPort port(clock);
        FakeWindow window;
        History history;
        port.recordTo(&history);
        if (written) {
            port.responder = [&](const std::string&) {
                port.failOn(FakeSerialPort::Op::Waiting, "The port is no longer there");
                return FakeSerialPort::Pieces{{"*0\r\n", 0.05}};
            };
        } else {
            port.failOn(FakeSerialPort::Op::Write, "The port is no longer there");
        }
        exchangeCheckedCommand(port, clock, window, "Z51200");
        EXPECT_NE(commandsOf(history).find(written ? "SENT, NOT ACKNOWLEDGED" : "NOT ACCEPTED"),
                  std::string::npos)
            << commandsOf(history);
    }
}

// Ahead of every command but a query, the history hands its sink an intent
// line: the run so far, named by its id, and the command about to go out,
// before a byte of it is written.
TEST(HistoryIntents, AnIntentGoesOutAheadOfEveryFactorCommand) {
    FakeClock clock;
    FakeSerialPort port(clock);
    FakeWindow window;
    History history;
    history.setTime("2027-01-04T10:00:00Z");
    history.setProgram("trim-dc");
    history.setRunId("2027-01-04T10:00:00Z/42");
    std::vector<std::string> intents;
    std::vector<std::size_t> writtenBefore;
    history.setIntentSink([&](const std::string& command) {
        intents.push_back(history.intentLine(command));
        writtenBefore.push_back(port.written.size());
    });
    port.recordTo(&history);
    port.answerPrefix("", "*0\r\n");
    CalibratorLink link(port, clock, &window);
    for (const char* command : {"T", "Y", "X", "%", "P268408615"})
        link.exchangeCommand(command);
    exchangeCheckedCommand(port, clock, window, "V");
    exchangeCheckedCommand(port, clock, window, "F80/R15/Z51200");
    ASSERT_EQ(intents.size(), 2u);
    EXPECT_EQ(writtenBefore, (std::vector<std::size_t>{4, 6}));
    EXPECT_TRUE(intents[0].starts_with(
        R"({"time":"2027-01-04T10:00:00Z","program":"trim-dc","version":"","revision":"",)"
        R"("operator":"","station":"","port":"","run":"2027-01-04T10:00:00Z/42",)"))
        << intents[0];
    EXPECT_TRUE(intents[0].ends_with(R"("verdict":null,"notes":[],"intent":"P268408615"})"))
        << intents[0];
    // The run so far: the exchanges before it, not the command itself.
    EXPECT_NE(intents[0].find(R"("command":"%")"), std::string::npos);
    EXPECT_EQ(intents[0].find(R"("command":"P268408615")"), std::string::npos);
    EXPECT_TRUE(intents[1].ends_with(R"("intent":"F80/R15/Z51200"})")) << intents[1];
    // The run's own line names the same run.
    EXPECT_NE(history.line(0).find(R"("run":"2027-01-04T10:00:00Z/42")"), std::string::npos);
}

// A run that ends with an exchange under way (a signal during the wait for
// the acknowledgement) keeps that command in its line as interrupted.
TEST(HistoryIntents, AnExchangeUnderWayIsKeptAsInterrupted) {
    History history;
    history.aboutToSend("P268408615");
    EXPECT_EQ(commandsOf(history),
              R"("commands":[{"command":"P268408615","outcome":"INTERRUPTED","reply":"",)"
              R"("attempts":0}])");
    history.exchanged({"P268408615", kAcceptedOutcome, "*0\r\n", 1});
    EXPECT_EQ(commandsOf(history),
              R"("commands":[{"command":"P268408615","outcome":"OK","reply":"*0\r\n",)"
              R"("attempts":1}])");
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
    history.setVersion("0.1", "1a2b3c4d5e6f");
    history.setOperator("J\u00f6rg"); // UTF-8 as the system gives it
    history.setStation("Bench 4");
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
        R"({"time":"2025-03-01T09:00:00Z","program":"trim-ac3","version":"0.1",)"
        R"("revision":"1a2b3c4d5e6f","operator":"Jörg","station":"Bench 4",)"
        R"("port":"","device":"","instrument":"","instrumentSerial":"","identity":"",)"
        R"("firmware":"","testPoint":null,)"
        R"("factorsBefore":[{"slot":5,"values":{"fullScale":268500000,"zero":-40,"gain":0.5,"balance":268000000}}],)"
        R"("commands":[],"entered":["1.2345"],"boxes":["Problem Encountered"],)"
        R"("verdict":{"restartFlag":-1,"rerunCountOut":0,"resultText":"12.5µV \"x\"          ",)"
        R"("written":false,"failure":"No space left on device"},)"
        R"("notes":[{"key":"downloads","value":"42"}],"exitCode":1})");
}

// The test point keeps every field of the record as the program read it:
// the five that lines always held first, then the rest in file order,
// integers as numbers; the factor-file stems only when the record had them.
TEST(HistoryLine, KeepsEveryFieldOfTheRecordAsRead) {
    HostRecordWorking record;
    record.functionCode = "DCV";
    record.frequency = "";
    record.nominal = "10.0000V";
    record.range = "10.0000V";
    record.text5 = "a";
    record.text6 = "b";
    record.text7 = "c";
    record.reading = "10.0002V";
    record.percentOfSpec = -112;
    record.mode = "AF";
    record.resultText = "old";
    record.rerunCountIn = 2;
    record.text13 = "  kept as it stands ";
    record.restartFlag = 1;
    record.rerunCountOut = 3;
    record.serialPort = "COM12";
    History history;
    history.setTestPoint(record);
    const std::string expected =
        R"("testPoint":{"functionCode":"DCV","nominal":"10.0000V","range":"10.0000V",)"
        R"("reading":"10.0002V","frequency":"","text5":"a","text6":"b","text7":"c",)"
        R"("percentOfSpec":-112,"mode":"AF","resultText":"old","rerunCountIn":2,)"
        R"("text13":"  kept as it stands ","restartFlag":1,"rerunCountOut":3,)"
        R"("serialPort":"COM12"},)";
    EXPECT_NE(history.line(0).find(expected), std::string::npos) << history.line(0);
    record.FactorFileStem1 = "IE1";
    history.setTestPoint(record);
    EXPECT_NE(history.line(0).find(R"("serialPort":"COM12","FactorFileStem1":"IE1",)"
                                   R"("FactorFileStem2":""})"),
              std::string::npos)
        << history.line(0);
}

// The identity is the first accepted answer to "T" or "V", kept as the reply
// was, and goes to its sink once; a refused or other reply is none.
TEST(HistoryLine, KeepsTheCalibratorsIdentityReply) {
    History history;
    std::vector<std::string> told;
    history.setIdentitySink([&](const std::string& reply) { told.push_back(reply); });
    history.exchanged({"T", "NOT ACCEPTED", "garbled", 5});
    history.exchanged({"Y", "OK", "   1234\r\n*0\r\n", 1});
    EXPECT_EQ(history.identity(), "");
    history.exchanged({"T", "OK", "10.2 K819 SN 100001\r\n*0\r\n", 1});
    history.exchanged({"V", "OK", "4.3 E367\r\n", 1});
    EXPECT_EQ(history.identity(), "10.2 K819 SN 100001\r\n*0\r\n");
    EXPECT_EQ(told, std::vector<std::string>{history.identity()});
    history.setInstrumentSerial("100001");
    EXPECT_NE(history.line(0).find(R"("instrumentSerial":"100001",)"
                                   R"("identity":"10.2 K819 SN 100001\r\n*0\r\n")"),
              std::string::npos)
        << history.line(0);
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
