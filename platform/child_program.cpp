#include "platform/child_program.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "core/windows_api.h"
// After the Windows API itself.
#ifdef _WIN32
#include <shellapi.h>
#endif

namespace caltrim {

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
                         const std::string& directory) {
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setWorkingDirectory(QString::fromStdString(directory));
    process.start(QString::fromStdString(program), list);
    ChildEnd end;
    if (!process.waitForStarted(-1)) {
        end.error = process.errorString().toStdString();
        return end;
    }
    end.started = true;
    process.waitForFinished(-1);
    end.crashed = process.exitStatus() == QProcess::CrashExit;
    end.exitCode = process.exitCode();
    if (end.crashed) end.error = process.errorString().toStdString();
    return end;
}

} // namespace caltrim
