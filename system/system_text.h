// SPDX-License-Identifier: GPL-3.0-or-later
// Names and messages that come from the system, turned into the programs' own
// texts in one place. Every path the programs hold in a std::string is UTF-8,
// on every system; the system's path type is made from it here, never through
// the narrow code page (which on Windows is not UTF-8: "Jürgen" would be lost).
// Standard C++ only.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace caltrim {

// The system's path for a UTF-8 path; invalid sequences become U+FFFD.
std::filesystem::path pathFromUtf8(std::string_view utf8);
// A system path as UTF-8.
std::string utf8FromPath(const std::filesystem::path& path);
// A path as a program text (Windows-1252) shows it.
std::string pathText(const std::filesystem::path& path);

// fopen for a UTF-8 path (the wide call on Windows).
std::FILE* openCFile(std::string_view utf8Path, const char* mode);

// The system's message for an error, as a program text (Windows-1252),
// without a line end: the system's own wording in its own language.
std::string systemMessage(const std::error_code& error);
// The same for an errno value of the C library.
std::string systemMessage(int errnoValue);

// The operating system's account the program runs as, by its user name
// (UTF-8): the account's own name on Windows, the password database's name of
// the effective user elsewhere; empty when the system tells none.
std::string accountName();

} // namespace caltrim
