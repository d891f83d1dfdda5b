// SPDX-License-Identifier: GPL-3.0-or-later
// SHA-256 of a byte stream fed in pieces: names exactly which history a
// report was made from, which factor file a download wrote.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace caltrim {

class Sha256 {
public:
    Sha256();
    void add(std::string_view bytes);
    // The digest in lower-case hexadecimal; the hash takes nothing after it.
    std::string hex();

private:
    void block(const unsigned char* data);
    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;
};

} // namespace caltrim
