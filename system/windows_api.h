// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows API, without the min and max macros that would break the
// standard library's; nothing on other systems. Include it before any other
// Windows header (shellapi.h and the like need it first).
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
