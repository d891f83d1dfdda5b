// SPDX-License-Identifier: GPL-3.0-or-later
// The meter of the tests' GPIB driver library: a 34401A answering "READ?",
// for the tests of gpibmeter, behind the driver calls of
// tools/simmeter/gpib_device.cpp. Configured by environment variables, read
// at each call:
//
//   FAKE_GPIB_LOG       file to which every call appends one line:
//                       "<monotonic seconds>\t<call> <arguments>"; buffers are
//                       quoted with \n, \r, \\, \" and \xHH escapes
//   FAKE_GPIB_REPLY     the bytes ibrd hands back (at most its count; the
//                       rest of the buffer is left as it was)
//   FAKE_GPIB_TIMEOUT   when set: ibrd reads nothing and reports a time-out
//   FAKE_GPIB_DELAY     seconds ibrd takes before it answers (a slow meter,
//                       which keeps the window up for the screenshots)
//   FAKE_GPIB_FAIL      the name of a call that fails (ibdev returns -1, the
//                       others report an error in the status word)
//   FAKE_GPIB_REGISTER  comma-separated results of successive
//                       RegisterGpibGlobalsForThread calls (0 once used up)
//
// Built without the registration functions (GPIB_DEVICE_WITHOUT_REGISTRATION)
// or without ibrd (GPIB_DEVICE_WITHOUT_IBRD) to try a driver that lacks them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tools/simmeter/gpib_device.h"

namespace {

using gpib_device::environment;

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

void gpib_device::noteCall(const std::string& line) {
    const std::string path = environment("FAKE_GPIB_LOG");
    if (path.empty()) return;
    if (std::FILE* file = std::fopen(path.c_str(), "a")) {
        std::fprintf(file, "%.6f\t%s\n", monotonicSeconds(), line.c_str());
        std::fclose(file);
    }
}

bool gpib_device::callFails(const char* call) {
    return environment("FAKE_GPIB_FAIL") == call;
}

std::optional<std::string> gpib_device::answer(const std::string&) {
    if (const std::string delay = environment("FAKE_GPIB_DELAY"); !delay.empty())
        std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(delay.c_str())));
    if (!environment("FAKE_GPIB_TIMEOUT").empty()) return std::nullopt;
    return environment("FAKE_GPIB_REPLY");
}

int gpib_device::registrationResult(int index) {
    // The index-th entry of the list, 0 past its end.
    const std::string results = environment("FAKE_GPIB_REGISTER");
    std::size_t start = 0;
    for (int i = 0; start <= results.size(); ++i) {
        const std::size_t comma = results.find(',', start);
        const std::string item = results.substr(start, comma - start);
        if (i == index) return item.empty() ? 0 : std::atoi(item.c_str());
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return 0;
}
