// SPDX-License-Identifier: GPL-3.0-or-later
// The text encoding helpers live in the core (the history renders with them);
// the platform's code includes them from here as before.
#pragma once

#include "system/text_encoding.h"
