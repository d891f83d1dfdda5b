#include "platform/program.h"

#include <QDateTime>
#include <clocale>

#include "platform/qt_text.h"
#include "platform/regional.h"

namespace caltrim {

std::string joinedCommandLine(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += programText(QString::fromLocal8Bit(argv[i]));
    }
    return line;
}

Program::Program(int& argc, char** argv)
    : application_(argc, argv), session_(Session::fromEnvironment()),
      commandLine_(joinedCommandLine(argc, argv)), regional_(systemRegional()) {
    // The toolkit switches the C library to the user's locale; the programs
    // take their regional settings from `regional()` and keep the C library's
    // number conversions at the '.' they rely on.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setQuitOnLastWindowClosed(false);
    // The history names the program by its executable.
    History& history = session_.history();
    history.setProgram(programText(QCoreApplication::applicationName()));
    history.setTime(QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString());
}

} // namespace caltrim
