#include "platform/program.h"

#include <QDateTime>
#include <clocale>
#include <cstdio>

#include "core/windows_api.h"
#include "platform/child_program.h"
#include "platform/qt_text.h"
#include "platform/regional.h"

namespace caltrim {

void attachParentConsole() {
#ifdef _WIN32
    const auto redirected = [](DWORD which) {
        const HANDLE handle = GetStdHandle(which);
        return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
               GetFileType(handle) != FILE_TYPE_UNKNOWN;
    };
    const bool out = redirected(STD_OUTPUT_HANDLE);
    const bool err = redirected(STD_ERROR_HANDLE);
    if (out && err) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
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

Program::Program(int& argc, char** argv)
    : application_(argc, argv), session_(Session::fromEnvironment()),
      commandLine_(joinedCommandLine(commandArguments(argc, argv))), regional_(systemRegional()) {
    // The toolkit switches the C library to the user's locale; the programs
    // take their regional settings from `regional()` and keep the C library's
    // number conversions at the '.' they rely on.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setQuitOnLastWindowClosed(false);
    // The pictures of the windows (scripts/screenshots) come out the same on
    // every run only with a caret that does not blink.
    if (qEnvironmentVariableIsSet("CALTRIM_STEADY_CARET")) QApplication::setCursorFlashTime(0);
    // The history names the program by its executable.
    History& history = session_.history();
    history.setProgram(programText(QCoreApplication::applicationName()));
    history.setTime(QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString());
}

} // namespace caltrim
