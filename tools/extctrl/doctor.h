// extctrl doctor: whether this station can run the suite.
#pragma once

#include <iosfwd>
#include <optional>

#include "tools/extctrl/send_tool.h"

namespace caltrim::extctrl {

// Reports the settings files, their bad lines and the values in them that
// hold a line break or a double quote without its pair, the station's name,
// the device of COM1 to COM9, the GPIB driver library and the history file;
// with `probePort`, also sends the identity query of `model` once. Exit code
// 0 when everything is usable, 1 otherwise; warnings (a lone double quote,
// which this suite reads right but other software may not) leave it 0.
//
// Usable means: every settings file there can be read and has no bad line
// and no value holding a line break;
// every port's device that is there may be read and written, and a port
// bound by the environment or the settings has its device there (a port left
// to the default whose device is absent is no fault: few stations have nine
// calibrators); a GPIB library named by the environment or the settings
// loads, and any library that loads has every call gpibmeter needs; the
// history file (unless switched off) can be appended or made; the probe, when
// asked for, is answered.
int runDoctor(std::optional<int> probePort, Model model, std::ostream& out);

} // namespace caltrim::extctrl
