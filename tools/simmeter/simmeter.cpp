// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated multimeter: a GPIB driver library whose meter answers "READ?"
// with readings of the user's choosing, so that gpibmeter can be tried
// without a meter or a GPIB board. The first of these that is set gives the
// readings:
//
//   CALTRIM_SIMMETER_READING   the reading itself (e.g. +1.00012000E+00)
//   CALTRIM_SIMMETER_READINGS  a file of readings
//   the user's file caltrim/simmeter.txt beside the station settings
//                              ($XDG_CONFIG_HOME, else ~/.config; %APPDATA%
//                              on Windows), when it exists
//
// and without any of them the meter reads +1.00000000E+00. A file holds one
// reading per line (blank lines and lines starting with '#' skipped); each
// "READ?" takes the next one, back to the first after the last, and how many
// have been taken is kept in the file of the same name with ".turn" added, so
// that successive runs of gpibmeter read the list in turn. Every reading goes
// out followed by a line feed, as the meter ends its replies. Anything
// written other than "READ?" gets no answer (a time-out on the read).
#include <fstream>
#include <string>
#include <vector>

#include "tools/simmeter/gpib_device.h"

namespace {

using gpib_device::environment;

constexpr const char* kDefaultReading = "+1.00000000E+00";

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The user's readings file, when the settings folder can be named.
std::string userReadingsFile() {
#ifdef _WIN32
    const std::string base = environment("APPDATA");
#else
    std::string base = environment("XDG_CONFIG_HOME");
    if (base.empty() && !environment("HOME").empty()) base = environment("HOME") + "/.config";
#endif
    return base.empty() ? std::string() : base + "/caltrim/simmeter.txt";
}

std::vector<std::string> readingsIn(const std::string& path) {
    std::vector<std::string> readings;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (!line.empty() && line[0] != '#') readings.push_back(line);
    }
    return readings;
}

// The next reading of the file at `path` (empty when it holds none), its
// turn moved on.
std::string nextReadingIn(const std::string& path) {
    const std::vector<std::string> readings = readingsIn(path);
    if (readings.empty()) return {};
    const std::string turnPath = path + ".turn";
    unsigned long taken = 0;
    if (std::ifstream turn(turnPath); turn) turn >> taken;
    if (std::ofstream turn(turnPath, std::ios::trunc); turn) turn << taken + 1 << '\n';
    return readings[taken % readings.size()];
}

std::string reading() {
    if (std::string fixed = trimmed(environment("CALTRIM_SIMMETER_READING")); !fixed.empty())
        return fixed;
    std::string file = environment("CALTRIM_SIMMETER_READINGS");
    if (file.empty()) {
        file = userReadingsFile();
        if (file.empty() || !std::ifstream(file)) return kDefaultReading;
    }
    const std::string next = nextReadingIn(file);
    return next.empty() ? kDefaultReading : next;
}

} // namespace

void gpib_device::noteCall(const std::string&) {}

bool gpib_device::callFails(const char*) {
    return false;
}

std::optional<std::string> gpib_device::answer(const std::string& written) {
    if (trimmed(written) != "READ?") return std::nullopt;
    return reading() + "\n";
}

int gpib_device::registrationResult(int) {
    return 0;
}
