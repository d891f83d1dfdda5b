// SPDX-License-Identifier: GPL-3.0-or-later
// Program texts (Windows-1252) to and from the toolkit's strings.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace caltrim {

QString qtText(std::string_view windows1252);
std::string programText(const QString& text);
// As shown in a label or box: a carriage return (alone or before a line feed)
// starts a new line.
QString displayText(std::string_view windows1252);

// An environment variable's value as UTF-8 (read as the system keeps it: wide
// on Windows), nothing when it is not set.
std::optional<std::string> environmentText(const char* name);

} // namespace caltrim
