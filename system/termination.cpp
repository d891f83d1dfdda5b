// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/termination.h"

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <utility>

#include "system/windows_api.h"
#ifndef _WIN32
#include <signal.h>
#endif

namespace caltrim {
namespace {

// All that a handler the system calls may touch: the first request noted.
std::atomic<int> pendingRequest{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The program's end, taken by the first check that finds a request pending.
std::mutex endLock;
std::function<void(int)> programEnd;

void noteRequest(int request) {
    int none = 0;
    pendingRequest.compare_exchange_strong(none, request);
}

#ifndef _WIN32
constexpr int kCaughtSignals[] = {SIGHUP, SIGINT, SIGTERM};
// The handlers the watch found, put back when it ends.
struct sigaction foundActions[std::size(kCaughtSignals)];

extern "C" void onSignal(int signal) {
    noteRequest(signal);
}
#else
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        noteRequest(kInterruptRequest);
        return TRUE;
    case CTRL_BREAK_EVENT:
        noteRequest(kBreakRequest);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        noteRequest(kHangUpRequest);
        break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        noteRequest(kTerminateRequest);
        break;
    default:
        return FALSE;
    }
    // The system ends the process as soon as this handler returns from these
    // events: this thread waits here until the program has ended at its next
    // stop (which ends this thread too) or the system's own time limit runs
    // out.
    for (;;)
        Sleep(50);
}
#endif

} // namespace

TerminationWatch::TerminationWatch(std::function<void(int request)> end) {
    {
        const std::lock_guard lock(endLock);
        programEnd = std::move(end);
    }
    pendingRequest = 0;
#ifndef _WIN32
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // The reads and writes a signal breaks into go on: the program stops at
    // its next check, not in the middle of an exchange.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kCaughtSignals); ++i) {
        sigaction(kCaughtSignals[i], nullptr, &foundActions[i]);
        if (foundActions[i].sa_handler != SIG_IGN) sigaction(kCaughtSignals[i], &action, nullptr);
    }
#else
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#endif
}

TerminationWatch::~TerminationWatch() {
#ifndef _WIN32
    for (std::size_t i = 0; i < std::size(kCaughtSignals); ++i)
        sigaction(kCaughtSignals[i], &foundActions[i], nullptr);
#else
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
#endif
    holdTermination();
    pendingRequest = 0;
}

int pendingTermination() {
    return pendingRequest.load();
}

void checkTermination() {
    const int request = pendingRequest.load(std::memory_order_relaxed);
    if (request == 0) return;
    std::function<void(int)> end;
    {
        const std::lock_guard lock(endLock);
        end = std::exchange(programEnd, nullptr);
    }
    if (!end) return;
    end(request);
    std::_Exit(terminationExitCode(request));
}

void holdTermination() {
    const std::lock_guard lock(endLock);
    programEnd = nullptr;
}

} // namespace caltrim
