// SPDX-License-Identifier: GPL-3.0-or-later
// Conversion between the programs' single-byte texts (Windows-1252) and UTF-8,
// the encoding of the transcript, the operator script and the window toolkit.
// Standard C++ only.
#pragma once

#include <string>
#include <string_view>

namespace caltrim {

// Every byte becomes one character. The five bytes that Windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control characters of
// the same number, so nothing is lost.
std::string utf8FromWindows1252(std::string_view text);

// The reverse; a character that Windows-1252 cannot hold, and every byte of an
// invalid UTF-8 sequence, becomes '?'.
std::string windows1252FromUtf8(std::string_view text);

// Replaces invalid UTF-8 sequences by U+FFFD; valid text is returned as is.
std::string validUtf8(std::string_view text);

// `text` (UTF-8) as a JSON string: quotes added; quote, backslash and every
// control character escaped (\r, \n, \t, else \u00xx); invalid UTF-8 replaced.
std::string jsonString(std::string_view utf8);

} // namespace caltrim
