// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/child_program.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <cstdlib>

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
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace caltrim {
namespace {

#ifndef _WIN32
// A signal handler reaches nothing but these: the child it passes signals on
// to (0 while there is none) and the last signal received.
std::atomic<pid_t> signalledChild{0};
volatile std::sig_atomic_t receivedSignal = 0;
static_assert(std::atomic<pid_t>::is_always_lock_free);

extern "C" void passOnSignal(int signal) {
    receivedSignal = signal;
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
        receivedSignal = 0;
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
        if (const int signal = receivedSignal; signal != 0 && child > 0) ::kill(child, signal);
    }
    int received() const { return receivedSignal; }

private:
    struct sigaction before_[std::size(kPassedSignals)]{};
};
#else
// A job that kills its processes when its last handle closes: this process
// holds the only one, so the child ends with it, however it ends.
class ChildJob {
public:
    ChildJob() : job_(CreateJobObjectW(nullptr, nullptr)) {
        if (job_ == nullptr) return;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
            CloseHandle(job_);
            job_ = nullptr;
        }
    }
    ~ChildJob() {
        if (job_ != nullptr) CloseHandle(job_);
    }
    ChildJob(const ChildJob&) = delete;
    ChildJob& operator=(const ChildJob&) = delete;

    // Where the job cannot be made or joined the child runs on its own.
    void take(qint64 processId) {
        if (job_ == nullptr) return;
        const HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE,
                                         static_cast<DWORD>(processId));
        if (child == nullptr) return;
        AssignProcessToJobObject(job_, child);
        CloseHandle(child);
    }

private:
    HANDLE job_;
};
#endif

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
    QProcess process;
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
#ifdef __linux__
    // The child is killed when this process ends, even by SIGKILL; when this
    // process has ended already (between the fork and here), it ends itself.
    process.setChildProcessModifier([parent = ::getpid()] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
    });
#endif
#else
    ChildJob job;
#endif
    process.start(QString::fromStdString(program), list);
    ChildEnd end;
    if (process.waitForStarted(-1)) {
        end.started = true;
#ifndef _WIN32
        passing.setChild(static_cast<pid_t>(process.processId()));
#else
        job.take(process.processId());
#endif
        process.waitForFinished(-1);
        end.crashed = process.exitStatus() == QProcess::CrashExit;
        end.exitCode = process.exitCode();
        if (end.crashed) end.error = process.errorString().toStdString();
    } else {
        end.error = process.errorString().toStdString();
    }
#ifndef _WIN32
    passing.setChild(0);
    end.passedSignal = passing.received();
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
