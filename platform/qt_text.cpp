// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt_text.h"

#include "system/text_encoding.h"

namespace caltrim {

// Converts between the program's Windows-1252 bytes and QString with UTF-8 as the step between, so
// the code page mapping itself stays with the text_encoding functions.
QString qtText(std::string_view windows1252) {
    const std::string utf8 = utf8FromWindows1252(windows1252);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string programText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return windows1252FromUtf8(std::string_view(utf8.constData(), utf8.size()));
}

QString displayText(std::string_view windows1252) {
    QString text = qtText(windows1252);
    // The pair goes first: with lone CRs replaced first, "a\r\nb" would become "a\n\nb" and show
    // an empty line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

std::optional<std::string> environmentText(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qEnvironmentVariable(name).toStdString();
}

} // namespace caltrim
