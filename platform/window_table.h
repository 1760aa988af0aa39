// SPDX-License-Identifier: MIT
// The layer's windows, as user, gdi and comdlg all see them.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "display.h"
#include "win32_api.h"

namespace win32 {

struct MessageQueue;

struct WindowRecord {
    HWND handle = nullptr;
    WNDPROC procedure = nullptr;
    UINT class_style = 0;
    bool erases_background = false;
    display::WindowId display_window = display::NO_WINDOW;
    std::thread::id owner_thread;
    std::shared_ptr<MessageQueue> owner_queue;

    // Guarded by state_mutex.
    std::mutex state_mutex;
    int client_width = 0;
    int client_height = 0;
    display::Area invalid;
    bool destroying = false;
};

// user: the live window of a handle, or null.
std::shared_ptr<WindowRecord> find_window(HWND window);

// user: drops the key and button presses and the window manager's close requests that reached
// the window and were not read yet. A message box or dialog calls it for its owner when it
// closes: input that arrived meanwhile belongs to no one, since the owner is disabled while a
// modal box or dialog is open on Windows.
void discard_pending_input(WindowRecord& owner);

// user: makes the window's thread look at the shared connection again: a call on another thread
// may have read the window's events from it while that thread was about to wait.
void wake_window_thread(const WindowRecord& window);

// gdi: erases the area to the class background of the window (white).
void erase_to_background(WindowRecord& window, const display::Area& area);

}  // namespace win32
