// SPDX-License-Identifier: GPL-3.0-or-later
// calsim: a simulated K615/K819 or E367 calibrator on a pseudo-terminal.
//
// The master end stays open for the whole run; clients open and close the
// slave as often as they like. While no client has the slave open, the master
// reports a hang-up: the loop then sleeps in short poll() steps instead of
// spinning. Nothing is ever sent except in reply to a command.
#include "model.h"
#include "options.h"

#include "core/version.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <util.h>
#endif

namespace calsim {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kHangupPollMs = 20;         // retry step while no client has the slave open
constexpr std::size_t kMaxCommand = 4096; // longer input is cut (the command is then unknown)

// The write end of the self-pipe that turns SIGTERM/SIGINT into a poll event.
// A signal handler can reach nothing else.
int gSignalPipe = -1;

extern "C" void onSignal(int) {
    const char c = 's';
    const ssize_t ignored = write(gSignalPipe, &c, 1);
    (void)ignored;
}

struct Piece {
    SteadyClock::time_point due;
    std::string bytes;
};

// What the --fault options make of one command's reply.
struct ReplyPlan {
    bool silent = false;
    bool error = false;
    std::string errorText;
    double delay = 0;
    int fragments = 1;
    double pause = 0;
    bool noTerm = false;
    bool crLf = false;
    std::string trailing;
    double babble = 0; // seconds of noise instead of the reply
    int garbage = 0;   // bytes of garbage instead of the reply
    bool vanish = false;
    int junk = 0;        // bytes of line noise before the reply
    bool repeat = false; // the reply goes out twice
    bool cut = false;
    int cutAt = 0;        // bytes of the reply that go out (0: half of them)
    double restLate = -1; // seconds until the rest follows; negative: never
    bool split = false;   // a cut whose rest keeps the calibrator busy until it is out
};

struct Server {
    Server(Options opts, Calibrator cal) : options(std::move(opts)), calibrator(std::move(cal)) {}

    int master = -1;
    int signalRead = -1;
    Options options;
    Calibrator calibrator;
    std::ofstream log;
    SteadyClock::time_point start = SteadyClock::now();
    std::deque<Piece> output;
    SteadyClock::time_point lastDue = SteadyClock::now();
    std::string partial;
    bool connected = false;
    // The device goes away once the output queue has drained to this many
    // pieces (the first half of a reply sent): -1 never.
    long vanishAfter = -1;
    std::uint32_t noise = 12345; // state of the garbage generator
    // A split reply's rest is still to go out until `busyUntil`: the next
    // writing of `busyWith` meanwhile goes unheard (empty: not busy).
    std::string busyWith;
    SteadyClock::time_point busyUntil;
};

// Bytes of every value but CR, from a fixed sequence, so a run can be repeated.
std::string garbageBytes(Server& server, std::size_t count, bool printable) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        server.noise = server.noise * 1103515245u + 12345u;
        auto c = static_cast<char>((server.noise >> 16) & 0xFFu);
        if (printable) c = static_cast<char>(0x21 + (server.noise >> 16) % 0x5E);
        if (c == '\r') c = '?';
        out += c;
    }
    return out;
}

// Line noise: runs of digits among bytes a calibrator never sends (controls
// and bytes above 0x7E) and other printable characters, but never CR or LF,
// so it cannot end a reply or a line. From a fixed sequence.
std::string lineNoise(Server& server, std::size_t count) {
    std::string out;
    auto next = [&] {
        server.noise = server.noise * 1103515245u + 12345u;
        return server.noise >> 16;
    };
    while (out.size() < count) {
        const std::uint32_t r = next();
        switch (r % 8) {
        case 0:
        case 1:
        case 2: // a run of 1 to 6 digits
            for (std::uint32_t n = 1 + (r >> 3) % 6; n > 0 && out.size() < count; --n)
                out += static_cast<char>('0' + next() % 10);
            break;
        case 3:
        case 4: { // a byte no reply holds
            const std::uint32_t v = (r >> 3) % (0x20 + 0x81);
            auto c = static_cast<char>(v < 0x20 ? v : 0x7F + (v - 0x20));
            if (c == '\r' || c == '\n') c = '\x1B';
            out += c;
            break;
        }
        default: // any printable character
            out += static_cast<char>(0x20 + (r >> 3) % 0x5F);
            break;
        }
    }
    return out;
}

std::string escapeForLog(std::string_view command) {
    std::string out;
    for (const unsigned char c : command) {
        if (c < 0x20 || c > 0x7E) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

double secondsSince(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

ReplyPlan planFor(std::vector<Fault>& faults, std::string_view command) {
    ReplyPlan plan;
    for (Fault& f : faults) {
        if (f.remaining == 0 || !command.starts_with(f.command)) continue;
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        if (f.remaining > 0) --f.remaining;
        switch (f.kind) {
        case Fault::Kind::Silent:
            plan.silent = true;
            break;
        case Fault::Kind::Delay:
            plan.delay += f.seconds;
            break;
        case Fault::Kind::Fragments:
            plan.fragments = f.count;
            plan.pause = f.seconds;
            break;
        case Fault::Kind::Trailing:
            plan.trailing += f.text;
            break;
        case Fault::Kind::Error:
            plan.error = true;
            plan.errorText += f.text + "\r\n";
            break;
        case Fault::Kind::NoTerm:
            plan.noTerm = true;
            break;
        case Fault::Kind::CrLf:
            plan.crLf = true;
            break;
        case Fault::Kind::Babble:
            plan.babble = std::max(plan.babble, f.seconds);
            break;
        case Fault::Kind::Garbage:
            plan.garbage += f.count;
            break;
        case Fault::Kind::Vanish:
            plan.vanish = true;
            break;
        case Fault::Kind::Junk:
            plan.junk += f.count;
            break;
        case Fault::Kind::Repeat:
            plan.repeat = true;
            break;
        case Fault::Kind::Cut:
        case Fault::Kind::Split:
            plan.cut = true;
            plan.cutAt = f.count;
            plan.restLate = f.seconds;
            plan.split = f.kind == Fault::Kind::Split;
            break;
        }
    }
    return plan;
}

void schedule(Server& server, std::string reply, const ReplyPlan& plan) {
    if (reply.empty()) return;
    const auto now = SteadyClock::now();
    auto due = now + std::chrono::duration_cast<SteadyClock::duration>(
                         std::chrono::duration<double>(plan.delay));
    if (due < server.lastDue) due = server.lastDue; // replies leave in command order
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(plan.fragments), reply.size());
    const auto pause = std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(plan.pause));
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = reply.size() / count + (i < reply.size() % count ? 1 : 0);
        server.output.push_back({due, reply.substr(offset, size)});
        offset += size;
        server.lastDue = due;
        due += pause;
    }
}

void onCommand(Server& server, const std::string& command) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.3f", secondsSince(server.start, SteadyClock::now()));
    if (server.log.is_open()) {
        server.log << stamp << '\t' << escapeForLog(command) << '\n';
        server.log.flush();
    }
    if (!server.calibrator.belongsToFunction(command)) {
        // Most likely a program run against the wrong --function (or
        // --model): say so where the user looks, and in the log as a line
        // that readers of the commands skip.
        const Settings& settings = server.calibrator.settings();
        const std::string warning =
            "warning: \"" + escapeForLog(command) + "\" is not a command of " +
            (settings.model == Model::E367 ? std::string("--model e367")
                                           : "--function " + settings.function) +
            " (its programs send " + server.calibrator.commandsOfFunction() + ")";
        std::cerr << "calsim: " << warning << '\n';
        if (server.log.is_open()) {
            server.log << "# " << stamp << ' ' << warning << '\n';
            server.log.flush();
        }
    }
    if (command.empty()) return; // a bare CR: nothing to answer
    if (!server.busyWith.empty()) {
        // Busy sending the rest of a split reply: the command written again
        // meanwhile is neither carried out nor answered, nor counted by a
        // fault.
        const bool pending = SteadyClock::now() < server.busyUntil;
        const bool unheard = pending && command == server.busyWith;
        if (!pending || unheard) server.busyWith.clear();
        if (unheard) return;
    }
    const ReplyPlan plan = planFor(server.options.faults, command);
    std::string reply;
    if (plan.error) {
        // A refused command: not carried out, only the error text comes back.
        reply = refusalReply(server.calibrator.settings().layout, plan.errorText);
    } else {
        Calibrator::Result result = server.calibrator.handle(command);
        reply = std::move(result.reply);
        if (result.changed && !server.options.saveFile.empty()) {
            try {
                saveState(server.calibrator.state(), server.options.saveFile);
            } catch (const StateError& e) {
                std::cerr << "calsim: " << e.what() << '\n';
            }
        }
    }
    if (plan.silent) return;
    if (plan.babble > 0) {
        // A line that keeps sending: a character every 20 ms, never "*0".
        const int count = static_cast<int>(plan.babble / 0.02);
        ReplyPlan steady = plan;
        steady.fragments = count;
        steady.pause = 0.02;
        schedule(server, garbageBytes(server, static_cast<std::size_t>(count), true), steady);
        return;
    }
    if (plan.garbage > 0)
        reply = garbageBytes(server, static_cast<std::size_t>(plan.garbage), false);
    if (plan.vanish) {
        // Half the reply goes out, then the device is gone.
        server.vanishAfter = static_cast<long>(server.output.size());
        schedule(server, reply.substr(0, std::max<std::size_t>(1, reply.size() / 2)), plan);
        return;
    }
    if (plan.noTerm || plan.crLf) {
        // The reply's end goes (garbage has none to lose); crlf puts CR LF in
        // its place (no option for --layout unterminated, whose replies all
        // end so).
        const std::string_view end = replyEnd(server.calibrator.settings().layout);
        if (reply.ends_with(end)) reply.resize(reply.size() - end.size());
        if (plan.crLf) reply += "\r\n";
    }
    reply += plan.trailing;
    if (plan.repeat) reply += reply;
    if (plan.junk > 0) reply = lineNoise(server, static_cast<std::size_t>(plan.junk)) + reply;
    if (plan.cut) {
        // The first bytes go out as planned; the rest follows late or never.
        const std::size_t at = plan.cutAt > 0 ? static_cast<std::size_t>(plan.cutAt)
                                              : std::max<std::size_t>(1, reply.size() / 2);
        std::string rest = at < reply.size() ? reply.substr(at) : std::string();
        reply.resize(std::min(at, reply.size()));
        schedule(server, std::move(reply), plan);
        if (plan.restLate >= 0 && !rest.empty()) {
            const auto due = server.lastDue + std::chrono::duration_cast<SteadyClock::duration>(
                                                  std::chrono::duration<double>(plan.restLate));
            server.output.push_back({due, std::move(rest)});
            server.lastDue = due;
            if (plan.split) {
                server.busyWith = command;
                server.busyUntil = due;
            }
        }
        return;
    }
    schedule(server, std::move(reply), plan);
}

void feed(Server& server, const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n') continue;
        if (c == '\r') {
            const std::string command = std::move(server.partial);
            server.partial.clear();
            onCommand(server, command);
        } else if (server.partial.size() < kMaxCommand) {
            server.partial += c;
        }
    }
}

bool masterHungUp(int master) {
    pollfd p{master, 0, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

void markHangup(Server& server) {
    if (server.connected) {
        // The client closed the slave: what it left unread and any half
        // command are gone, as on a real line.
        tcflush(server.master, TCOFLUSH);
        server.partial.clear();
    }
    server.connected = false;
}

// Writes the pieces that are due. Returns true when a write would block.
bool writeDue(Server& server) {
    const auto now = SteadyClock::now();
    while (!server.output.empty() && server.output.front().due <= now) {
        Piece& piece = server.output.front();
        if (masterHungUp(server.master)) { // nobody listening: the reply is lost
            server.output.pop_front();
            continue;
        }
        const ssize_t n = write(server.master, piece.bytes.data(), piece.bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            server.output.pop_front(); // EIO: the client went away
            continue;
        }
        piece.bytes.erase(0, static_cast<std::size_t>(n));
        if (piece.bytes.empty()) server.output.pop_front();
    }
    return false;
}

// A client that turns echo on would send every reply straight back to us as
// a command; the line stays without echo whatever the client sets.
void keepEchoOff(int master) {
    termios t{};
    if (tcgetattr(master, &t) == 0 && (t.c_lflag & (ECHO | ECHONL)) != 0) {
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        tcsetattr(master, TCSANOW, &t);
    }
}

void readMaster(Server& server) {
    keepEchoOff(server.master);
    char buf[1024];
    for (;;) {
        const ssize_t n = read(server.master, buf, sizeof buf);
        if (n > 0) {
            server.connected = true;
            feed(server, buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        markHangup(server); // EIO (or end of file): no client has the slave open
        return;
    }
}

int serve(Server& server) {
    bool hungUp = false;
    for (;;) {
        const bool blocked = writeDue(server);
        if (server.vanishAfter >= 0 &&
            static_cast<long>(server.output.size()) <= server.vanishAfter) {
            // The half reply is on the line: let it arrive, then the device
            // disappears (the simulator ends and its pseudo-terminal with it).
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::cerr << "calsim: the device vanished, as asked\n";
            return 0;
        }
        int timeout = -1;
        if (!server.output.empty() && !blocked) {
            const auto wait = server.output.front().due - SteadyClock::now();
            timeout = static_cast<int>(
                std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        }
        if (hungUp) timeout = timeout < 0 ? kHangupPollMs : std::min(timeout, kHangupPollMs);
        pollfd fds[2] = {{server.signalRead, POLLIN, 0},
                         {server.master, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0}};
        const int ready = poll(fds, hungUp ? 1 : 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::perror("calsim: poll");
            return 1;
        }
        if (fds[0].revents != 0) return 0;
        if (hungUp) { // slept one step; look at the master again
            hungUp = false;
            continue;
        }
        if ((fds[1].revents & POLLIN) != 0) readMaster(server);
        if ((fds[1].revents & (POLLHUP | POLLERR)) != 0) {
            readMaster(server); // take what the client wrote before closing
            markHangup(server);
            hungUp = true;
        }
    }
}

bool setRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

void removeLink(const std::string& link, const std::string& target) {
    if (link.empty()) return;
    char buf[4096];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target) unlink(link.c_str());
}

int run(Options options) {
    FactorState state = defaultState();
    if (!options.stateFile.empty()) state = loadState(options.stateFile);

    Settings settings;
    settings.model = options.model;
    settings.firmware = options.firmware;
    settings.frequency = options.frequency;
    settings.slot = options.slot;
    settings.function = options.function;
    settings.layout = options.layout;
    settings.fields = options.fields;

    Server server(std::move(options), Calibrator(std::move(settings), std::move(state)));
    if (!server.options.logFile.empty()) {
        server.log.open(server.options.logFile, std::ios::app);
        if (!server.log) {
            std::cerr << "calsim: cannot open the log " << server.options.logFile << '\n';
            return 1;
        }
    }
    if (!server.options.saveFile.empty())
        saveState(server.calibrator.state(), server.options.saveFile);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        std::perror("calsim: pipe");
        return 1;
    }
    for (const int fd : pipeFds)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
    server.signalRead = pipeFds[0];
    gSignalPipe = pipeFds[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int slave = -1;
    if (openpty(&server.master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("calsim: openpty");
        return 1;
    }
    const char* name = ptsname(server.master);
    const std::string device = name ? name : "";
    if (device.empty() || !setRaw(server.master)) {
        std::perror("calsim: pseudo-terminal set-up");
        return 1;
    }
    close(slave); // clients open the slave by its path
    fcntl(server.master, F_SETFL, fcntl(server.master, F_GETFL) | O_NONBLOCK);
    fcntl(server.master, F_SETFD, FD_CLOEXEC);

    const std::string& link = server.options.link;
    if (!link.empty()) {
        struct stat st {};
        if (lstat(link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                std::cerr << "calsim: --link " << link << " exists and is not a symlink\n";
                return 1;
            }
            unlink(link.c_str()); // left by an earlier run
        }
        if (symlink(device.c_str(), link.c_str()) != 0) {
            std::perror(("calsim: symlink " + link).c_str());
            return 1;
        }
    }

    std::cout << device << std::endl;

    const int status = serve(server);
    removeLink(link, device);
    close(server.master);
    return status;
}

} // namespace
} // namespace calsim

int main(int argc, char** argv) {
    try {
        const calsim::Options options =
            calsim::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::cout << calsim::usageText();
            return 0;
        }
        if (options.version) {
            std::cout << "calsim " << caltrim::suiteVersion() << '\n';
            return 0;
        }
        return calsim::run(options);
    } catch (const calsim::BriefUsageError& e) {
        const std::string usage = calsim::usageText();
        std::cerr << "calsim: " << e.what() << '\n' << usage.substr(0, usage.find('\n') + 1);
        return 2;
    } catch (const calsim::UsageError& e) {
        std::cerr << "calsim: " << e.what() << "\n\n" << calsim::usageText();
        return 2;
    } catch (const calsim::StateError& e) {
        std::cerr << "calsim: " << e.what() << '\n';
        return 1;
    }
}
