// The user's commands: keys, mouse buttons, fast forward and the file load.
#pragma once

#include "win32_api.h"

// Runs the command of virtual key `key` and returns 1; a key without a command goes
// to the default handling, whose result is returned.
LRESULT on_key_down(HWND window, WPARAM key, LPARAM l_param);

// Left button: resumes a paused device.
void resume_output();

// Right button: pauses the device.
void pause_output();
