// SPDX-License-Identifier: GPL-3.0-or-later
// The windows of the E367 tester programs.
#pragma once

#include "platform/main_form.h"

namespace caltrim {

// ietrim: MainForm (descriptions, entry, OK and Cancel) and the hidden
// SerialForm shown while the factors are downloaded.
MainFormConfig ietrimMainForm();
MainFormConfig ietrimSerialForm();
// ietrim-keyin: the modal entry window with key preview.
MainFormConfig ietrimKeyinMainForm();
// iepeek: the status window.
MainFormConfig iepeekMainForm();

} // namespace caltrim
