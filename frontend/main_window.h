// SPDX-License-Identifier: MIT
// The window class, the main window and its message dispatch.
#pragma once

#include "win32_api.h"

// The class and the caption of the main window: the program's own texts, kept exactly.
constexpr char WINDOW_CLASS_NAME[] = "wave out test";
constexpr char WINDOW_CAPTION[] = "Zorvane MOD player -- Orbelk";
// The outer size, border and caption included, and the style: an overlapped window with
// caption, system menu, sizing border and both boxes, visible from its creation.
constexpr int WINDOW_WIDTH = 512;
constexpr int WINDOW_HEIGHT = 384;
constexpr DWORD WINDOW_STYLE = WS_OVERLAPPEDWINDOW | WS_VISIBLE;

// Fills in and registers the main window's class; returns its atom, 0 on failure.
ATOM init_window_class(HINSTANCE instance);

// Creates the main window at the top left corner, 512 by 384 pixels, then shows and
// updates it with `show_command`; returns null when it cannot be created.
HWND open_main_window(HINSTANCE instance, int show_command);

// The main window's procedure: audio start and teardown, keys, mouse and close.
LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param);
