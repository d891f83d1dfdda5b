// SPDX-License-Identifier: GPL-3.0-or-later
// extctrl doctor: whether this station can run the suite.
#pragma once

#include <iosfwd>
#include <optional>

#include "tools/extctrl/send_tool.h"

namespace caltrim::extctrl {

// Reports the settings files, their bad lines, the groups and keys in them
// that no program reads (with the nearest known name) and the values in them
// that hold a line break or a double quote without its pair, the station's
// name, the device of COM1 to COM9, the GPIB driver library and the history
// file; with `probePort`, also sends the identity query of `model` and checks
// that the reply is that model's identity as its programs read one (when it
// is not, the other model's identity query tells which answers). Exit code
// 0 when everything is usable, 1 otherwise; warnings (a lone double quote,
// which this suite reads right but other software may not) leave it 0.
//
// Usable means: every settings file there can be read and has no bad line,
// no unknown group or key and no value holding a line break;
// every port's device that is there may be read and written, and a port
// bound by the environment or the settings has its device there (a port left
// to the default whose device is absent is no fault: few stations have nine
// calibrators); a GPIB library named by the environment or the settings
// loads, and any library that loads has every call gpibmeter needs; the
// history file (unless switched off) can be appended or made; the probe, when
// asked for, is answered with the identity of the model named.
int runDoctor(std::optional<int> probePort, Model model, std::ostream& out);

} // namespace caltrim::extctrl
