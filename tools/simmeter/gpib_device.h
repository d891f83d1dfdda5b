// SPDX-License-Identifier: GPL-3.0-or-later
// A GPIB driver library that plays a multimeter on the bus, in the form of
// this build (system/gpib_binding.h). gpib_device.cpp holds the library's calls
// (ibdev, ibclr, ibwrt, ibrd, ibonl, the status and the thread-globals
// registration); the meter behind them is the few functions below, which
// each library built from it defines: the simulated multimeter
// (tools/simmeter/simmeter.cpp) and the tests' driver
// (tests/support/fake_gpib/fake_meter.cpp).
#pragma once

#include <optional>
#include <string>

namespace gpib_device {

// Called with one line per library call: the call's name and its arguments,
// buffers quoted (see quoted()).
void noteCall(const std::string& line);

// Whether the call named `call` fails (ibdev returns -1, the others report a
// system error in the status word).
bool callFails(const char* call);

// The meter's answer to a read that follows the bytes last written
// (`written`): at most the bytes it hands back, or nullopt when it answers
// nothing within the time limit.
std::optional<std::string> answer(const std::string& written);

// The result of the `index`-th call (from 0) of RegisterGpibGlobalsForThread:
// 0 registers the caller's variables.
int registrationResult(int index);

// The environment variable `name`; empty when unset.
std::string environment(const char* name);

// A buffer as the call log shows it: in double quotes, with \n, \r, \\, \"
// and \xHH escapes.
std::string quoted(const void* buffer, std::size_t count);

} // namespace gpib_device
