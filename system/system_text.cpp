// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/system_text.h"

#include <cstring>
#include <iterator>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "system/text_encoding.h"
#include "system/windows_api.h"

namespace caltrim {
namespace {

// Turns paths, error messages and the account name from the system's forms into the std::string
// texts used here, and UTF-8 paths back into system paths. Paths pass through UTF-8 in both
// directions; messages and displayed paths take one more step from UTF-8 to Windows-1252. The
// errno overload of systemMessage wraps its number in the generic category and hands it to the
// error_code overload.
std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

#ifdef _WIN32
// The system's own message in its UI language, through the wide call: the
// narrow one answers in the ANSI code page.
std::string windowsMessage(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the call allocates the text itself and stores its address in buffer,
    // hence the cast of the pointer's own address. The text must be copied before LocalFree
    // releases it.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return "Error " + std::to_string(code);
    const std::wstring wide(buffer, length);
    LocalFree(buffer);
    return utf8FromPath(std::filesystem::path(wide));
}
#endif

} // namespace

std::filesystem::path pathFromUtf8(std::string_view utf8) {
    const std::string valid = validUtf8(utf8);
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(valid.data()), valid.size()));
}

std::string utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::FILE* openCFile(std::string_view utf8Path, const char* mode) {
#ifdef _WIN32
    const std::wstring wideMode(mode, mode + std::strlen(mode));
    return _wfopen(pathFromUtf8(utf8Path).c_str(), wideMode.c_str());
#else
    // A string_view need not end in a null character, which fopen requires, so the path is copied
    // first.
    return std::fopen(std::string(utf8Path).c_str(), mode);
#endif
}

std::string pathText(const std::filesystem::path& path) {
    return windows1252FromUtf8(utf8FromPath(path));
}

std::string systemMessage(const std::error_code& error) {
#ifdef _WIN32
    // Only values of the system category are Windows error codes; an errno value arrives in the
    // generic category and takes the road below.
    if (error.category() == std::system_category())
        return windows1252FromUtf8(
            withoutLineEnd(windowsMessage(static_cast<unsigned long>(error.value()))));
#endif
    // The C library's wording, in the encoding of the process locale (UTF-8
    // on the systems the programs run on).
    return windows1252FromUtf8(validUtf8(withoutLineEnd(error.message())));
}

std::string systemMessage(int errnoValue) {
    return systemMessage(std::error_code(errnoValue, std::generic_category()));
}

std::string accountName() {
#ifdef _WIN32
    wchar_t name[257];
    DWORD length = static_cast<DWORD>(std::size(name));
    if (GetUserNameW(name, &length) == 0 || length == 0) return {};
    // After success length includes the terminating null: a five-letter name gives 6, and 5
    // characters are copied.
    return utf8FromPath(std::filesystem::path(std::wstring(name, length - 1)));
#else
    const passwd* entry = getpwuid(geteuid());
    if (entry != nullptr && entry->pw_name != nullptr) return entry->pw_name;
    return {};
#endif
}

} // namespace caltrim
