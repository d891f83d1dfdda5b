// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/termination.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "tests/unit/portable.h"

#ifndef _WIN32
#include <csignal>
#include <signal.h>
#endif

namespace caltrim {
namespace {

// What a test's end throws instead of ending the process.
struct Ended {
    int request;
};

#ifndef _WIN32

// Puts a signal's handler back as it was when the test began.
class KeptAction {
public:
    explicit KeptAction(int signal) : signal_(signal) { sigaction(signal_, nullptr, &kept_); }
    ~KeptAction() { sigaction(signal_, &kept_, nullptr); }
    KeptAction(const KeptAction&) = delete;
    KeptAction& operator=(const KeptAction&) = delete;

private:
    int signal_;
    struct sigaction kept_ {};
};

TEST(TerminationWatch, ASignalIsOnlyNotedAndEndsTheRunAtTheNextStepOfAWait) {
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        FakeClock clock;
        int ends = 0;
        TerminationWatch watch([&](int request) {
            ++ends;
            // What the end itself waits for is not cut short by the same
            // request: the end was taken before it was called.
            waitSeconds(clock, 0.2);
            throw Ended{request};
        });
        ASSERT_EQ(std::raise(signal), 0);
        // The process lives on; a later request does not replace the first.
        ASSERT_EQ(std::raise(signal == SIGTERM ? SIGINT : SIGTERM), 0);
        EXPECT_EQ(pendingTermination(), signal);
        const double start = clock.now();
        try {
            waitSeconds(clock, 5);
            ADD_FAILURE() << "the wait ran its course";
        } catch (const Ended& ended) {
            EXPECT_EQ(ended.request, signal);
        }
        EXPECT_EQ(ends, 1);
        // The first step ended it: only the end's own wait took time.
        EXPECT_GT(clock.now() - start, 0.2);
        EXPECT_LT(clock.now() - start, 0.3);
        // Nothing is left to act on the request again.
        waitSeconds(clock, 0.1);
        EXPECT_EQ(ends, 1);
    }
}

TEST(TerminationWatch, HeldWhileTheProcessEndsOnItsOwn) {
    FakeClock clock;
    TerminationWatch watch([](int request) { throw Ended{request}; });
    holdTermination();
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(pendingTermination(), SIGTERM);
    const double start = clock.now();
    EXPECT_NO_THROW(waitSeconds(clock, 1));
    EXPECT_GT(clock.now() - start, 1);
}

TEST(TerminationWatch, KeepsAnIgnoredSignalIgnoredAndPutsTheHandlersFoundBack) {
    const KeptAction hangUp(SIGHUP);
    const KeptAction terminate(SIGTERM);
    static volatile std::sig_atomic_t ownHandlerRan = 0;
    ownHandlerRan = 0;
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGTERM, [](int) { ownHandlerRan = 1; });
    {
        TerminationWatch watch([](int request) { throw Ended{request}; });
        ASSERT_EQ(std::raise(SIGHUP), 0);
        EXPECT_EQ(pendingTermination(), 0) << "an ignored SIGHUP was noted";
        ASSERT_EQ(std::raise(SIGTERM), 0);
        EXPECT_EQ(pendingTermination(), SIGTERM);
        EXPECT_EQ(ownHandlerRan, 0);
    }
    EXPECT_EQ(pendingTermination(), 0);
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(ownHandlerRan, 1);
    FakeClock clock;
    EXPECT_NO_THROW(waitSeconds(clock, 0.1));
}

#else

TEST(TerminationWatch, ConsoleEvents) {
    GTEST_SKIP() << "a console event would reach every process on the console, the runner's too";
}

#endif

} // namespace
} // namespace caltrim
