// SPDX-License-Identifier: GPL-3.0-or-later
// The calibrator link against the simulated calibrator, timed:
//  1. a silent calibrator: processor time against wall time of the whole
//     exchange (five time-outs of about 2 s); goal under 1 %;
//  2. a good reply: the terminator is collected at the first 0.1 s poll
//     after it arrived, and the exchange ends at the next look.
//
//     bench_link [ROUNDS]      (default 5 good-reply rounds; --help: the usage)
#include <sys/resource.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/calibrator_link.h"
#include "platform/qt_serial_port.h"
#include "tests/support/calsim_process.h"

using namespace caltrim;

namespace {

double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double wallSeconds() {
    return systemClock().now();
}

// Seconds from writing `command` until its reply's terminator is in, read
// at 1 ms intervals: the calibrator's own reply time.
double rawReplySeconds(QtSerialPort& port, const std::string& command) {
    port.open();
    port.discardInput();
    std::string reply;
    const double t0 = wallSeconds();
    port.write(command + "\r");
    while (reply.size() < 4 || reply.compare(reply.size() - 4, 4, kReplyTerminator) != 0) {
        reply += port.readWaiting();
        if (wallSeconds() - t0 > 5) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double took = wallSeconds() - t0;
    port.close();
    return took;
}

constexpr const char* kUsage = "usage: bench_link [ROUNDS]\n";

constexpr const char* kHelp =
    "\n"
    "Times the calibrator link against the simulated calibrator (about 11 s with\n"
    "the default 5 rounds): the processor time of an exchange with a silent\n"
    "calibrator (five time-outs of about 2 s; goal under 1 % of the wall time),\n"
    "then ROUNDS exchanges with a good reply, each of which must end at the look\n"
    "after the poll that collects its terminator.\n"
    "\n"
    "Exit codes:\n"
    "  0  measured (a late exchange is reported, not failed)\n"
    "  2  a wrong command line\n";

// The good-reply rounds the command line asks for; 0 when it asks for the
// help (printed), -1 when bench_link does not take it (said on standard
// error with the usage).
int roundsFrom(int argc, char** argv) {
    if (argc == 1) return 5;
    const std::string argument = argv[1];
    if (argument == "--help" || argument == "-h") {
        std::printf("%s%s", kUsage, kHelp);
        return 0;
    }
    char* end = nullptr;
    const long rounds = std::strtol(argument.c_str(), &end, 10);
    if (argc > 2 || argument.empty() || *end != '\0' || rounds < 1 || rounds > 1000) {
        std::fprintf(stderr, "bench_link: takes one number of rounds from 1 to 1000\n%s", kUsage);
        return -1;
    }
    return static_cast<int>(rounds);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = roundsFrom(argc, argv);
    if (rounds <= 0) return rounds == 0 ? 0 : 2;
    QCoreApplication app(argc, argv);

    {
        CalsimProcess calsim(CALSIM_PATH, {"--fault", "silent"});
        setenv("CALTRIM_COM1", calsim.device().c_str(), 1);
        QtSerialPort port;
        CalibratorLink link(port, systemClock(), nullptr);
        const double cpu0 = processorSeconds();
        const double wall0 = wallSeconds();
        const std::string reply = link.exchangeCommand("T");
        const double wall = wallSeconds() - wall0;
        const double cpu = processorSeconds() - cpu0;
        std::printf("silent calibrator: %zu writes, reply %zu chars, wall %.3f s, cpu %.4f s, "
                    "cpu/wall %.3f %% (goal < 1 %%)\n",
                    calsim.commands().size(), reply.size(), wall, cpu, 100.0 * cpu / wall);
    }
    {
        CalsimProcess calsim(CALSIM_PATH, {});
        setenv("CALTRIM_COM1", calsim.device().c_str(), 1);
        QtSerialPort port;
        CalibratorLink link(port, systemClock(), nullptr);
        int late = 0;
        for (int i = 0; i < rounds; ++i) {
            const double raw = rawReplySeconds(port, "T");
            const double t0 = wallSeconds();
            link.exchangeCommand("T");
            const double exchange = wallSeconds() - t0;
            // Polls fall about every 0.1 s after writing: each looks for the
            // terminator, then takes what is waiting, then waits. The first
            // poll after the terminator arrived collects it; the exchange ends
            // at the look that follows that poll's wait.
            const int collectingPoll = static_cast<int>(raw / kPollSeconds) + 1;
            const double expected = (collectingPoll + 1) * kPollSeconds;
            const bool onTime = exchange < expected + 0.5 * kPollSeconds;
            if (!onTime) ++late;
            std::printf("good reply %d: terminator in after %.4f s, collected at poll %d "
                        "(%.1f s), exchange done after %.4f s (expected %.1f s) %s\n",
                        i + 1, raw, collectingPoll, collectingPoll * kPollSeconds, exchange,
                        expected, onTime ? "on time" : "LATE");
        }
        std::printf("good reply: %d of %d exchanges ended later than the look after the "
                    "collecting poll\n",
                    late, rounds);
    }
    return 0;
}
