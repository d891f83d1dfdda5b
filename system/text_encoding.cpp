// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/text_encoding.h"

#include <array>
#include <cstdint>

namespace caltrim {
namespace {

// Characters of the bytes 0x80 to 0x9F; the undefined ones map to themselves.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Appends c in its shortest UTF-8 form; the limits 0x80, 0x800 and 0x10000 choose one to four
// bytes, and each byte after the first carries six bits. The callers here pass only byte values,
// table entries and U+FFFD, so the range is not checked.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC takes this branch: 2, 2 and 0x2C are the three bit groups, giving the bytes E2 82
        // AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Lies above 0x10FFFF, the last character number, so no decoded character can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one character at `pos` and moves past it; an invalid sequence gives
// kInvalid and moves past its first byte only.
char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
    // The caller must ensure that pos is below text.size(); the loops that call this test it
    // before each call.
    const auto lead = static_cast<std::uint8_t>(text[pos]);
    int length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1F;
        // The smallest number that needs this many bytes. It exposes overlong forms: C0 80 would
        // decode to 0, which is below 0x80, and is refused.
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++pos;
        return kInvalid;
    }
    // A sequence cut off by the end of the text is caught here, before the loop below could read
    // past it.
    if (pos + static_cast<std::size_t>(length) > text.size()) {
        ++pos;
        return kInvalid;
    }
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[pos + static_cast<std::size_t>(i)]);
        if ((next & 0xC0) != 0x80) {
            // Only the lead byte is passed, so the byte that broke the sequence is decoded afresh:
            // E2 41 gives kInvalid and then the letter A.
            ++pos;
            return kInvalid;
        }
        c = (c << 6) | (next & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return kInvalid;
    }
    pos += static_cast<std::size_t>(length);
    return c;
}

} // namespace

std::string utf8FromWindows1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char byte : text) {
        const auto b = static_cast<std::uint8_t>(byte);
        // From 0xA0 up, byte and character number are equal, so only 0x80 to 0x9F need the table.
        // 0xE9 is appended as C3 A9.
        appendUtf8(out, b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : char32_t{b});
    }
    return out;
}

std::string windows1252FromUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = decodeUtf8(text, pos);
        // U+0080 to U+009F are left to the table search: U+0081 is an entry and returns as byte
        // 0x81, while U+0080 is none and becomes '?'. kInvalid also falls through to '?'.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        char byte = '?';
        for (std::size_t i = 0; i < kHighControls.size(); ++i) {
            if (kHighControls[i] == c) byte = static_cast<char>(0x80 + i);
        }
        out += byte;
    }
    return out;
}

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = decodeUtf8(text, pos);
        if (c == kInvalid) {
            // One replacement is written per failed decode, not per sequence: a text ending in the
            // two bytes E2 82 yields two U+FFFD.
            appendUtf8(out, 0xFFFD);
        } else {
            // The bytes just decoded are copied as they stand, which keeps valid text byte for
            // byte the same.
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

std::string jsonString(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    // With the text made valid first, the loop can go byte by byte: parts of longer characters are
    // all 0x80 or above and cannot be taken for a quote or backslash, and C2 has its continuation
    // byte behind it.
    const std::string text = validUtf8(utf8);
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        auto escapeCode = [&out](unsigned code) {
            out += "\\u00";
            out += kHex[(code >> 4) & 0xF];
            out += kHex[code & 0xF];
        };
        if (b == '"') {
            out += "\\\"";
        } else if (b == '\\') {
            out += "\\\\";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b < 0x20 || b == 0x7F) {
            escapeCode(b);
        } else if (b == 0xC2 && i + 1 < text.size() &&
                   static_cast<std::uint8_t>(text[i + 1]) >= 0x80 &&
                   static_cast<std::uint8_t>(text[i + 1]) < 0xA0) {
            // The C1 controls U+0080 to U+009F.
            escapeCode(static_cast<std::uint8_t>(text[++i]));
        } else {
            out += static_cast<char>(b);
        }
    }
    out += '"';
    return out;
}

} // namespace caltrim
