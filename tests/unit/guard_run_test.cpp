// SPDX-License-Identifier: GPL-3.0-or-later
// The top-level handler of a run: an error nothing else handled still ends
// through the record's write-back, with exit code 1.
#include <functional>
#include <new>
#include <stdexcept>

#include "adjust_run_fixture.h"
#include "history/history.h"

namespace caltrim {
namespace {

class GuardRunTest : public AdjustRunFixture {
protected:
    // AdjustRun under guardRun with `adjust` as its adjustment step; returns
    // the exit code.
    int guardedRun(const std::function<void(RunState&)>& adjust) {
        return runToEnd([&](RunState& state, auto go) {
            guardRun(window, state.record, state.handback, &history, [&] {
                AdjustRunConfig config;
                config.firmwareQuery = false;
                config.adjust = adjust;
                go(config);
            });
        });
    }

    History history;
};

TEST_F(GuardRunTest, UnexpectedErrorWritesTheRecordAsHeldAndEndsWithCodeOne) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string named;
    };
    const std::vector<Case> cases = {
        {"logic error", [] { throw std::logic_error("no row for range 7"); }, "no row for range 7"},
        {"out of memory", [] { throw std::bad_alloc(); }, "Out of memory"},
        {"not an exception", [] { throw 42; }, "Unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        history = History{};
        writeRecord("DCV", "1V", "1V", "1.0001V");
        const int code = guardedRun([&](RunState& run) {
            run.record.resultText = "held by the run";
            c.raise();
        });
        EXPECT_EQ(code, 1);
        ASSERT_EQ(window.boxes.size(), 1u);
        EXPECT_EQ(window.boxes[0].icon, BoxIcon::Critical);
        EXPECT_EQ(window.boxes[0].title, window.title);
        EXPECT_EQ(window.boxes[0].text,
                  "The program met an unexpected error and has to end:\r\r" + c.named);
        // Written back as the run held it: no verdict, no blanked resultText.
        const HostRecord back = readBack();
        EXPECT_EQ(back.resultText.bytes(), "held by the run     ");
        EXPECT_EQ(back.restartFlag, 0);
        EXPECT_EQ(back.rerunCountOut, 0);
        EXPECT_NE(window.log.find("Reading = 1.0001V"), std::string::npos);
        EXPECT_EQ(window.log.find(kRestartingText), std::string::npos);
        EXPECT_NE(history.line(1).find("unexpected error"), std::string::npos);
    }
}

// A run that ends by itself passes through the handler untouched.
TEST_F(GuardRunTest, OrdinaryEndPassesThrough) {
    writeRecord("DCV", "1V", "1V", "1.0001V");
    EXPECT_EQ(guardedRun([](RunState&) {}), 0);
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_EQ(readBack().restartFlag, -1);
}

// Before the run has read its record there is nothing to hand back: the
// host's file stays as it was.
TEST_F(GuardRunTest, ErrorBeforeTheRecordIsReadLeavesTheFileAlone) {
    writeRecord("DCV", "1V", "1V", "1.0001V");
    const std::string before = fileBytes(recordFile.path);
    HostRecord record;
    int code = -1;
    try {
        guardRun(window, record, std::nullopt, &history,
                 [] { throw std::runtime_error("window could not be made"); });
    } catch (const ProgramExit& end) {
        code = end.code;
    }
    EXPECT_EQ(code, 1);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].icon, BoxIcon::Critical);
    EXPECT_EQ(fileBytes(recordFile.path), before);
}

} // namespace
} // namespace caltrim
