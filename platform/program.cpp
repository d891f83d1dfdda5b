// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/program.h"

#include "core/version.h"
#include "system/system_text.h"

#include <QDateTime>
#include <QDir>
#include <QStringList>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "core/command_line.h"
#include "core/version.h"
#include "platform/child_program.h"
#include "platform/qt_text.h"
#include "platform/regional.h"
#include "platform/transcript.h"
#include "system/system_text.h"
#include "system/windows_api.h"

namespace caltrim {

void attachParentConsole() {
#ifdef _WIN32
    // A console handed over as a standard handle (by a console form,
    // <program>.com) is taken up too, so that the console's Ctrl+C reaches
    // the program.
    const auto redirected = [](DWORD which) {
        const HANDLE handle = GetStdHandle(which);
        DWORD mode = 0;
        return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
               GetFileType(handle) != FILE_TYPE_UNKNOWN && !GetConsoleMode(handle, &mode);
    };
    const bool out = redirected(STD_OUTPUT_HANDLE);
    const bool err = redirected(STD_ERROR_HANDLE);
    if (out && err) return;
    // Refused when the program is on a console already (wine hands a window
    // program the console of the console program that started it): the
    // output still goes there.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
    SetConsoleOutputCP(CP_UTF8);
    if (!out) (void)std::freopen("CONOUT$", "w", stdout);
    if (!err) (void)std::freopen("CONOUT$", "w", stderr);
#endif
}

std::string joinedCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) line += ' ';
        line += programText(QString::fromStdString(arguments[i]));
    }
    return line;
}

std::string joinedCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(QString::fromLocal8Bit(argv[i]).toStdString());
    return joinedCommandLine(arguments);
}

void answerCommandLineOrGoOn(int argc, char** argv) {
    const std::string program = executableName(argc > 0 && argv[0] != nullptr ? argv[0] : "");
    const std::optional<int> code =
        answerCommandLine(program, commandArguments(argc, argv), std::cout, std::cerr);
    if (!code) return;
    std::cout.flush();
    std::cerr.flush();
    std::exit(*code);
}

bool displayMissing() {
#if defined(_WIN32) || defined(__APPLE__)
    return false;
#else
    const auto set = [](const char* name) {
        const auto value = environmentText(name);
        return value && !value->empty();
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("WAYLAND_SOCKET")) return false;
    // The toolkit tries the platforms of a list ("wayland;xcb") in turn; each
    // may carry options after a colon. Unset or empty, it takes X11 (xcb).
    const QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
    for (const QString& entry : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        if (name != QLatin1String("xcb") && !name.startsWith(QLatin1String("wayland")))
            return false;
    }
    return true;
#endif
}

void endWithoutDisplay(int argc, char** argv) {
    if (!displayMissing()) return;
    const std::string program = executableName(argc > 0 && argv[0] != nullptr ? argv[0] : "");
    const char* name = program.c_str();
    std::fprintf(stderr,
                 "%s: no display to open (DISPLAY and WAYLAND_DISPLAY are not set), nothing "
                 "done: run it offscreen, QT_QPA_PLATFORM=offscreen %s, or see what it hands "
                 "back with QT_QPA_PLATFORM=offscreen extctrl run %s\n",
                 name, name, name);
    std::fflush(stderr);
    Transcript(environmentText("CALTRIM_TRANSCRIPT").value_or(std::string()))
        .exit(kNoDisplayExitCode);
    std::exit(kNoDisplayExitCode);
}

namespace {

// The toolkit's notes an operator can do nothing about. They come through
// the "default" logging category, beside real warnings, so the logging rules
// cannot tell them apart; they are known by their text.
bool isToolkitNote(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtWarningMsg) return false;
    if (context.category != nullptr && std::strcmp(context.category, "default") != 0) return false;
    // No runtime folder: the toolkit makes one of its own and goes on.
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return true;
    // A platform without windows (offscreen) cannot raise or size one.
    return message.startsWith(QLatin1String("This plugin does not support "));
}

void passOnMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (isToolkitNote(type, context, message)) return;
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

} // namespace

void useSystemFontsOffscreen() {
#ifdef _WIN32
    if (qEnvironmentVariableIsSet("QT_QPA_FONTDIR")) return;
    wchar_t folder[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    const QDir fonts(QDir(QString::fromWCharArray(folder, static_cast<int>(length)))
                         .filePath(QStringLiteral("Fonts")));
    // A system whose font folder holds no font file (wine keeps its own
    // elsewhere) leaves the toolkit's folder beside the programs, where the
    // package puts the face the charts ask for.
    const QStringList files = fonts.entryList(
        {QStringLiteral("*.ttf"), QStringLiteral("*.ttc"), QStringLiteral("*.otf")}, QDir::Files);
    if (files.isEmpty()) return;
    qputenv("QT_QPA_FONTDIR", QDir::toNativeSeparators(fonts.path()).toLocal8Bit());
#endif
}

void quietToolkitNotes() {
    // Someone who sets the logging rules wants to see everything.
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES")) return;
    qInstallMessageHandler(passOnMessage);
}

namespace {

// How often the event loop looks for a request to end the program: as often
// as an exchange polls for its reply.
constexpr int kTerminationCheckMs = 100;

} // namespace

Program::Program(int& argc, char** argv)
    : CommandLineCheck(argc, argv), application_(argc, argv), session_(Session::fromEnvironment()),
      commandLine_(joinedCommandLine(runArguments(commandArguments(argc, argv)))),
      regional_(systemRegional()),
      termination_([this](int request) { session_.endOnRequest(request); }) {
    // The toolkit switches the C library to the user's locale; the programs
    // take their regional settings from `regional()` and keep the C library's
    // number conversions at the '.' they rely on.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setQuitOnLastWindowClosed(false);
    // Nobody sees the windows of a platform that draws them nowhere.
    const QString platform = QGuiApplication::platformName();
    session_.setUnseen(platform == QLatin1String("offscreen") ||
                       platform == QLatin1String("minimal"));
    // The pictures of the windows (scripts/screenshots) come out the same on
    // every run only with a caret that does not blink.
    if (qEnvironmentVariableIsSet("CALTRIM_STEADY_CARET")) QApplication::setCursorFlashTime(0);
    // The history names the program by its executable.
    History& history = session_.history();
    history.setProgram(programText(QCoreApplication::applicationName()));
    const std::string start = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    history.setTime(start);
    history.setRunId(start + "/" + std::to_string(QCoreApplication::applicationPid()));
    history.setIntentSink([this](const std::string& command) { session_.writeIntent(command); });
    // Who runs it, where, and which build: what a signed-off record names.
    history.setOperator(accountName());
    history.setStation(session_.stationSettings().get().stationName());
    history.setVersion(suiteVersion(), sourceRevision());
    history.setIdentitySink([this](const std::string& reply) { session_.identityAnswered(reply); });
    terminationChecks_.callOnTimeout([] { checkTermination(); });
    terminationChecks_.start(kTerminationCheckMs);
}

} // namespace caltrim
