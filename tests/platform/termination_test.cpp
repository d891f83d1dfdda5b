// SPDX-License-Identifier: GPL-3.0-or-later
// A signal that finds a program in the event loop (a box, a wait for the
// operator): the run ends there on its own road.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "file_lines.h"

namespace caltrim {
namespace {

// Whether `path` exists within a minute, looked at in short steps.
bool appears(const QString& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!QFile::exists(path)) {
        // The deadline is tested only after a failed look, so a file that is already there returns
        // true without any sleep.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(Program, ASignalInTheEventLoopEndsTheRunWithItsHistoryLineAndClosedPorts) {
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // A fresh directory for each signal keeps the marker and the history of one round from
        // being taken for those of the next.
        QTemporaryDir dir;
        const QString marker = dir.filePath("marker");
        const std::string history = dir.filePath("history.jsonl").toStdString();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("CALTRIM_TRANSCRIPT", dir.filePath("transcript.jsonl"));
        env.insert("CALTRIM_HISTORY", QString::fromStdString(history));
        env.insert("PROBE_MARKER", marker);
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.setWorkingDirectory(dir.path());
        probe.setProcessChannelMode(QProcess::ForwardedChannels);
        // The signals as a terminal's job has them, whatever this test
        // inherited.
        probe.setChildProcessModifier([] {
            // Runs in the child between fork and exec. An ignored signal stays ignored across
            // exec, so under nohup the probe would otherwise start with SIGHUP ignored.
            for (const int caught : {SIGHUP, SIGINT, SIGTERM})
                ::signal(caught, SIG_DFL);
        });
        probe.start(CALTRIM_PLATFORM_PROBE, {"loop"});
        ASSERT_TRUE(appears(marker)) << "the probe never reached its event loop";
        // The marker serves twice: its first appearance shows that the loop is running, and once
        // removed here, its return shows that the port was closed.
        ASSERT_TRUE(QFile::remove(marker));
        ASSERT_EQ(::kill(static_cast<pid_t>(probe.processId()), signal), 0);
        ASSERT_TRUE(probe.waitForFinished(60000));
        // Death by the signal itself would be reported as CrashExit, so the probe has to catch it
        // and exit by itself, with 143 for SIGTERM (128 + 15).
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 128 + signal);
        EXPECT_TRUE(QFile::exists(marker)) << "the port was not closed";
        const std::vector<std::string> lines = fileLines(history);
        // Fatal, because the checks below index lines[0].
        ASSERT_EQ(lines.size(), 1u);
        const std::string note = R"({"key":"interrupted","value":"interrupted by signal )" +
                                 std::to_string(signal) + R"("})";
        // The bracket right after the note makes it the only one in the list.
        EXPECT_NE(lines[0].find(R"("verdict":null,"notes":[)" + note + "]"), std::string::npos)
            << lines[0];
        // The closing brace keeps 129 from matching a longer number such as 1290.
        EXPECT_NE(lines[0].find(R"("exitCode":)" + std::to_string(128 + signal) + "}"),
                  std::string::npos)
            << lines[0];
        const std::vector<std::string> transcript =
            fileLines(dir.filePath("transcript.jsonl").toStdString());
        ASSERT_FALSE(transcript.empty());
        // The exit event must be the last line, with nothing written after it.
        EXPECT_EQ(transcript.back(),
                  R"({"event":"exit","code":)" + std::to_string(128 + signal) + "}");
    }
}

} // namespace
} // namespace caltrim
