// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/child_program.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <cstdlib>
#include <memory>

#include "system/windows_api.h"
// After the Windows API itself.
#ifdef _WIN32
#include <shellapi.h>
#else
#include <atomic>
#include <csignal>
#include <iterator>
#include <signal.h>
#include <unistd.h>
#endif

namespace caltrim {
namespace {

#ifndef _WIN32
// A signal handler reaches nothing but these: the child it passes signals on
// to (0 while there is none), the first signal received and how many came.
std::atomic<pid_t> signalledChild{0};
std::atomic<int> firstSignal{0};
std::atomic<int> signalCount{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void passOnSignal(int signal) {
    int none = 0;
    firstSignal.compare_exchange_strong(none, signal);
    signalCount.fetch_add(1);
    if (const pid_t child = signalledChild.load(); child > 0) ::kill(child, signal);
}

constexpr int kPassedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// While it lives, the signals that would end this process are passed on to
// the child instead; a signal that came before the child was known goes to
// it once it is. A signal ignored here (a background job of a script ignores
// SIGINT) stays ignored, as the child inherits it.
class SignalPassing {
public:
    SignalPassing() {
        firstSignal = 0;
        signalCount = 0;
        struct sigaction action {};
        action.sa_handler = passOnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(kPassedSignals); ++i) {
            sigaction(kPassedSignals[i], nullptr, &before_[i]);
            if (before_[i].sa_handler != SIG_IGN) sigaction(kPassedSignals[i], &action, nullptr);
        }
    }
    ~SignalPassing() {
        signalledChild = 0;
        for (std::size_t i = 0; i < std::size(kPassedSignals); ++i)
            sigaction(kPassedSignals[i], &before_[i], nullptr);
    }
    SignalPassing(const SignalPassing&) = delete;
    SignalPassing& operator=(const SignalPassing&) = delete;

    // 0: the child has ended (or never started).
    void setChild(pid_t child) {
        signalledChild = child;
        if (const int signal = firstSignal; signal != 0 && child > 0) ::kill(child, signal);
    }
    int first() const { return firstSignal; }
    int count() const { return signalCount; }

private:
    struct sigaction before_[std::size(kPassedSignals)]{};
};
#endif

// How long one step of the wait for the child lasts: a second signal is seen
// within it.
constexpr int kChildWaitStepMs = 100;

} // namespace

std::vector<std::string> commandArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count); wide != nullptr) {
        for (int i = 1; i < count; ++i)
            arguments.push_back(QString::fromWCharArray(wide[i]).toStdString());
        LocalFree(wide);
    }
#else
    for (int i = 1; i < argc; ++i)
        arguments.push_back(QString::fromLocal8Bit(argv[i]).toStdString());
#endif
    return arguments;
}

std::string ownExecutableDirectory(const char* argv0) {
#ifdef __linux__
    if (const QFileInfo self(QStringLiteral("/proc/self/exe")); self.exists()) {
        return QDir::toNativeSeparators(self.canonicalPath()).toStdString();
    }
#endif
#ifdef _WIN32
    // The system knows the path of the running executable, in full.
    (void)argv0;
    std::wstring self(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    self.resize(length);
    const QString invoked = QString::fromStdWString(self);
#else
    const QString invoked = QString::fromLocal8Bit(argv0 != nullptr ? argv0 : "");
#endif
    QFileInfo info(invoked);
    if (!invoked.contains(QLatin1Char('/')) && !invoked.contains(QLatin1Char('\\'))) {
        info = QFileInfo(QStandardPaths::findExecutable(invoked));
    }
    return QDir::toNativeSeparators(info.absolutePath()).toStdString();
}

std::optional<std::string> findExecutable(const std::string& name, const std::string& directory) {
    const QString wanted = QString::fromStdString(name);
    QString found = QStandardPaths::findExecutable(wanted, {QString::fromStdString(directory)});
    if (found.isEmpty()) found = QStandardPaths::findExecutable(wanted);
    if (found.isEmpty()) return std::nullopt;
    return QDir::toNativeSeparators(found).toStdString();
}

ChildEnd runChildProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory,
                         const std::vector<ChildVariable>& variables) {
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    // Left alive when this process stops waiting for the child: destroying
    // it would kill the child.
    auto owned = std::make_unique<QProcess>();
    QProcess& process = *owned;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setWorkingDirectory(QString::fromStdString(directory));
    if (!variables.empty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const ChildVariable& variable : variables)
            environment.insert(QString::fromStdString(variable.name),
                               QString::fromStdString(variable.value));
        process.setProcessEnvironment(environment);
    }
#ifndef _WIN32
    SignalPassing passing;
#endif
    process.start(QString::fromStdString(program), list);
    ChildEnd end;
    if (process.waitForStarted(-1)) {
        end.started = true;
        end.processId = process.processId();
#ifndef _WIN32
        passing.setChild(static_cast<pid_t>(process.processId()));
#endif
        while (!process.waitForFinished(kChildWaitStepMs) &&
               process.state() != QProcess::NotRunning) {
#ifndef _WIN32
            if (passing.count() >= 2) {
                end.leftRunning = true;
                break;
            }
#endif
        }
        if (end.leftRunning) {
            (void)owned.release();
        } else {
            end.crashed = process.exitStatus() == QProcess::CrashExit;
            end.exitCode = process.exitCode();
            if (end.crashed) end.error = process.errorString().toStdString();
        }
    } else {
        end.error = process.errorString().toStdString();
    }
#ifndef _WIN32
    passing.setChild(0);
    end.passedSignal = passing.first();
#endif
    return end;
}

std::string passedSignalName(int signal) {
#ifndef _WIN32
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        break;
    }
#endif
    return "signal " + std::to_string(signal);
}

void endBySignal(int signal) {
#ifndef _WIN32
    std::signal(signal, SIG_DFL);
    ::raise(signal);
#endif
    std::_Exit(128 + signal);
}

} // namespace caltrim
