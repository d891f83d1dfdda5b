// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the simulated calibrator (calsim) on a pseudo-terminal for the time
// of a test: starts it, learns its device path from the first line it
// prints, and stops it again (SIGTERM) when destroyed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace caltrim {

class CalsimProcess {
public:
    // `program` is the calsim executable; `options` its command-line options
    // (a --log in a scratch directory is added unless they name one); its
    // standard error goes to `errorPath` when one is named.
    CalsimProcess(const std::string& program, const std::vector<std::string>& options,
                  const std::string& errorPath = {}) {
        std::vector<std::string> args{program};
        for (std::size_t i = 0; i + 1 < options.size(); ++i)
            if (options[i] == "--log") logPath_ = options[i + 1];
        if (logPath_.empty()) {
            char dirTemplate[] = "/tmp/caltrim-calsim-XXXXXX";
            if (mkdtemp(dirTemplate) == nullptr) throw std::runtime_error("mkdtemp failed");
            dir_ = dirTemplate;
            logPath_ = dir_ + "/calsim.log";
            args.insert(args.end(), {"--log", logPath_});
        }
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        if (!errorPath.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + program);
        }
        device_ = readFirstLine(10000);
        if (device_.empty()) throw std::runtime_error("calsim printed no device path");
    }

    ~CalsimProcess() {
        stop();
        if (out_ >= 0) ::close(out_);
        if (!dir_.empty()) {
            std::remove(logPath_.c_str());
            rmdir(dir_.c_str());
        }
    }

    // Stops the simulator (SIGTERM) and returns its exit status.
    int stop() {
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

    CalsimProcess(const CalsimProcess&) = delete;
    CalsimProcess& operator=(const CalsimProcess&) = delete;

    // The slave end of the pseudo-terminal.
    const std::string& device() const { return device_; }

    // The commands that reached the simulator, in order (without the CR).
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        std::ifstream log(logPath_);
        std::string line;
        while (std::getline(log, line)) {
            if (line.starts_with('#')) continue; // a warning, not a command
            const auto tab = line.find('\t');
            out.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
        }
        return out;
    }

private:
    std::string readFirstLine(int timeoutMs) {
        std::string line;
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) return {};
            char ch = 0;
            if (read(out_, &ch, 1) != 1) return {};
            if (ch == '\n') return line;
            line += ch;
        }
    }

    pid_t pid_ = -1;
    int status_ = -1;
    int out_ = -1;
    std::string dir_;
    std::string logPath_;
    std::string device_;
};

} // namespace caltrim
