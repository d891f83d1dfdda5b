// SPDX-License-Identifier: GPL-3.0-or-later
// The calibrator link over a real pseudo-terminal against the simulated
// calibrator, in real time.
#include <QCoreApplication>
#include <cstdlib>
#include <gtest/gtest.h>

#include "calsim_process.h"
#include "core/calibrator_link.h"
#include "core/errors.h"
#include "platform/qt_serial_port.h"

#ifndef CALSIM_PATH
#error "CALSIM_PATH must name the calsim executable"
#endif

namespace caltrim {
namespace {

// Runs command exchanges between the link and a simulated calibrator process, and checks the
// reply, the status text and the commands the simulator received. LinkFixture starts the simulator
// and publishes its device through CALTRIM_COM1, which the serial port then opens; StatusText
// stands in for the status display. The list of received commands shows how many attempts the link
// made, which the reply alone cannot tell. The environment variable is shared by the whole
// process, so each test sets it before opening a port.
class StatusText : public ActionLog {
public:
    std::string text() const override { return text_; }
    // Overwrites the text, so the "OK\rOK\r" expected after two exchanges means that the link
    // passes the earlier line along with the new one.
    void replace(const std::string& text) override { text_ = text; }
    void redraw() override { ++redraws; }
    int redraws = 0;

private:
    std::string text_;
};

// Starts calsim with `options` and points port 1 at it.
struct LinkFixture {
    explicit LinkFixture(const std::vector<std::string>& options) : calsim(CALSIM_PATH, options) {
        // Runs after the members are built, the port included, so the port has to look up its
        // device when it opens and not when it is constructed.
        setenv("CALTRIM_COM1", calsim.device().c_str(), 1);
    }
    std::string exchange(const std::string& command) { return link.exchangeCommand(command); }

    CalsimProcess calsim;
    QtSerialPort port;
    StatusText log;
    CalibratorLink link{port, systemClock(), &log};
};

TEST(Link, GoodExchangeReturnsTheWholeReplyAtTheFirstAttempt) {
    LinkFixture f({});
    const std::string reply = f.exchange("T");
    EXPECT_TRUE(reply.starts_with("10.2")) << reply;
    EXPECT_GT(reply.size(), 50u) << reply;
    EXPECT_TRUE(reply.ends_with("*0\r\n")) << reply;
    // The first terminator found is also the last four characters, so no second reply can follow
    // it.
    EXPECT_EQ(reply.find("*0\r\n"), reply.size() - 4) << "one reply only: " << reply;
    EXPECT_EQ(f.log.text(), "OK\r");
    EXPECT_EQ(f.log.redraws, 1);
    EXPECT_EQ(f.calsim.commands(), std::vector<std::string>{"T"});
    // The port is free again: a second exchange opens it anew.
    EXPECT_EQ(f.exchange("T"), reply);
    EXPECT_EQ(f.log.text(), "OK\rOK\r");
}

TEST(Link, SilentCalibratorIsTriedFiveTimes) {
    LinkFixture f({"--fault", "silent"});
    EXPECT_EQ(f.exchange("T"), "");
    EXPECT_EQ(f.log.text(), "NOT ACCEPTED\r");
    // The five attempts share a single "NOT ACCEPTED" line in the status text.
    EXPECT_EQ(f.calsim.commands(), std::vector<std::string>(5, "T"));
}

TEST(Link, FragmentedReplyIsJoined) {
    // Only the first reply comes in fragments; the second is the same reply whole.
    LinkFixture f({"--fault", "fragments:3:0.15@1"});
    const std::string fragmented = f.exchange("T");
    const std::string whole = f.exchange("T");
    EXPECT_TRUE(whole.ends_with("*0\r\n")) << whole;
    EXPECT_EQ(fragmented, whole);
    EXPECT_EQ(f.log.text(), "OK\rOK\r");
    // Two commands for two exchanges: the fragments were put together without a retry.
    EXPECT_EQ(f.calsim.commands(), std::vector<std::string>(2, "T"));
}

TEST(Link, BusyPortRaisesNamingTheDevice) {
    LinkFixture f({});
    QtSerialPort other;
    // Opened after the fixture has set CALTRIM_COM1, so it takes the very device that the exchange
    // then fails to open.
    other.open();
    try {
        f.exchange("T");
        ADD_FAILURE() << "no error raised";
    } catch (const RuntimeError& e) {
        EXPECT_NE(e.description().find(f.calsim.device()), std::string::npos) << e.description();
    }
    other.close();
    // A port that cannot be opened leaves no status line, unlike a silent calibrator.
    EXPECT_TRUE(f.log.text().empty());
    EXPECT_TRUE(f.exchange("T").ends_with("*0\r\n"));
}

TEST(Link, MissingPortRaisesNamingTheDevice) {
    setenv("CALTRIM_COM1", "/nonexistent/caltrim-tty", 1);
    QtSerialPort port;
    StatusText log;
    CalibratorLink link(port, systemClock(), &log);
    try {
        link.exchangeCommand("T");
        ADD_FAILURE() << "no error raised";
    } catch (const RuntimeError& e) {
        EXPECT_NE(e.description().find("/nonexistent/caltrim-tty"), std::string::npos)
            << e.description();
    }
    EXPECT_TRUE(log.text().empty());
    EXPECT_EQ(log.redraws, 0);
}

TEST(SerialDevicePath, EnvironmentOverridesTheSystemName) {
    setenv("CALTRIM_COM3", "/dev/pts/9", 1);
    EXPECT_EQ(serialDevicePath(3), "/dev/pts/9");
    setenv("CALTRIM_COM3", "", 1);
    // An empty variable counts as unset. The system name is numbered from zero, so port 3 becomes
    // ttyS2 and port 12 ttyS11.
    EXPECT_EQ(serialDevicePath(3), "/dev/ttyS2");
    unsetenv("CALTRIM_COM12");
    EXPECT_EQ(serialDevicePath(12), "/dev/ttyS11");
    EXPECT_EQ(QtSerialPort().portNumber(), 1);
    EXPECT_THROW(QtSerialPort().setPortNumber(0), RuntimeError);
}

} // namespace
} // namespace caltrim

int main(int argc, char** argv) {
    // QSerialPort wants an application object; no event loop runs.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
