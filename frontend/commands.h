// SPDX-License-Identifier: MIT
// The user's commands: keys, mouse buttons, fast forward and the file load.
#pragma once

#include <cstdint>

#include "player.h"
#include "win32_api.h"

// One fast forward renders 50 calls of 960 frames, 48,000 frames in every build.
constexpr int32_t FAST_FORWARD_CALLS = 50;
constexpr int32_t FAST_FORWARD_FRAMES = FAST_FORWARD_CALLS * MIX_CALL_FRAMES;

// The starting folder and the title of the open-file dialog: the program's own texts, kept
// exactly, even where the folder does not exist and the files sought are modules.
constexpr char DIALOG_INITIAL_FOLDER[] = "D:\\MUSIC\\MODS";
constexpr char DIALOG_TITLE[] = "Find an Executable";

// The caption of the message box that tells why a chosen file was not loaded; the box
// shows the file's path and, on the next line, the reason the console line gives.
constexpr char LOAD_FAILURE_CAPTION[] = "Could not load the file";

// Runs the command of virtual key `key` and returns 1; a key without a command goes
// to the default handling, whose result is returned.
LRESULT on_key_down(HWND window, WPARAM key, LPARAM l_param);

// Loads the module file at `path` and plays it from its start, as the key Y does with the
// file chosen: prints the path and the file's length, then its sample lines. A file that
// cannot be read or is no module is reported on the console and in a message box over the
// main window, and the module playing goes on.
void load_module_path(const char* path);

// Left button: resumes a paused device.
void resume_output();

// Right button: pauses the device.
void pause_output();
