// SPDX-License-Identifier: GPL-3.0-or-later
// Requests to end the process: SIGINT, SIGTERM and SIGHUP, and on Windows the
// console's control and shutdown events. A program that watches for them ends
// at a point of its own choosing instead of wherever the request found it:
// the handlers the system calls only note the request, and
// checkTermination(), called where a program may stop (every step of a wait,
// core/clock.h, and the platform's event loop), hands it to the end the
// program gave. The state is process-wide, as the signals are, and lives here
// alone.
#pragma once

#include <functional>

namespace caltrim {

// The numbers requests are known by, and 128 + number is the exit code of a
// program they end. On Windows the console events take the numbers of the
// signals they stand for: CTRL_C_EVENT 2 (SIGINT), CTRL_BREAK_EVENT 21
// (SIGBREAK), CTRL_CLOSE_EVENT 1 (SIGHUP, the console went away),
// CTRL_LOGOFF_EVENT and CTRL_SHUTDOWN_EVENT 15 (SIGTERM).
inline constexpr int kHangUpRequest = 1;
inline constexpr int kInterruptRequest = 2;
inline constexpr int kTerminateRequest = 15;
inline constexpr int kBreakRequest = 21;

constexpr int terminationExitCode(int request) {
    return 128 + request;
}

// While it lives, the requests are caught and noted; the first one pending is
// given to `end` at the next checkTermination. `end` ends the process and
// never returns (should it return, the process ends with
// terminationExitCode). A signal that was ignored when the watch began (nohup,
// a script's background job) stays ignored. One watch at a time; its
// destruction puts the handlers found back and forgets a pending request
// (the programs keep theirs until the process ends).
class TerminationWatch {
public:
    explicit TerminationWatch(std::function<void(int request)> end);
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;
};

// The first request noted, 0 for none.
int pendingTermination();

// With a request pending and an end to give it to, calls that end (once: the
// end is taken, so that nothing it calls starts it again). Otherwise does
// nothing, at the cost of one atomic load.
void checkTermination();

// The process is ending on its own road: a request from now on is noted but
// never acted on, so that the end under way is not overtaken by another.
void holdTermination();

} // namespace caltrim
