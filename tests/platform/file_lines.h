// SPDX-License-Identifier: GPL-3.0-or-later
// The lines of a text file (a transcript, say), without their line feeds.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace caltrim {

inline std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace caltrim
