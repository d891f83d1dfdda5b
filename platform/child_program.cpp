#include "platform/child_program.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace caltrim {

std::string ownExecutableDirectory(const char* argv0) {
#ifdef __linux__
    if (const QFileInfo self(QStringLiteral("/proc/self/exe")); self.exists()) {
        return QDir::toNativeSeparators(self.canonicalPath()).toStdString();
    }
#endif
    const QString invoked = QString::fromLocal8Bit(argv0 != nullptr ? argv0 : "");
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
        list << QString::fromLocal8Bit(argument.c_str());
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
