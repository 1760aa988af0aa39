// The layer's windows, as user and gdi both see them.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <thread>

#include "win32_api.h"
#include "x11_text.h"

namespace win32 {

// A rectangle in client coordinates; empty when it has no width or no height.
struct ClientRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
};

struct MessageQueue;

struct WindowRecord {
    HWND handle = nullptr;
    WNDPROC procedure = nullptr;
    UINT class_style = 0;
    bool erases_background = false;
    ::Window xwindow = None;
    std::thread::id owner_thread;
    std::shared_ptr<MessageQueue> owner_queue;

    // Guarded by state_mutex.
    std::mutex state_mutex;
    int client_width = 0;
    int client_height = 0;
    ClientRect invalid;
    bool destroying = false;

    // Guarded by x11::drawing_mutex().
    bool destroyed = false;
    std::unique_ptr<x11::TextTarget> text_target;
};

// Key message lParam bit 29: Alt was down.
constexpr LPARAM KEY_CONTEXT_ALT = LPARAM{1} << 29;

// The live window of a handle, or null.
std::shared_ptr<WindowRecord> find_window(HWND window);

// user, for the event reader (x11_events): the live window behind an X window, or null.
std::shared_ptr<WindowRecord> find_xwindow(::Window xwindow);
// user: puts the message in the queue of the window's thread, with the time and the pointer's
// position on the screen (`root_x`, `root_y`), and wakes that thread.
void post_to_owner(WindowRecord& window, UINT message, WPARAM wparam, LPARAM lparam, int root_x, int root_y);
// user: adds the area to the window's invalid area and wakes the window's thread.
void invalidate(WindowRecord& window, const ClientRect& area);
// user: the client area is now `width` by `height` pixels; all of it becomes invalid when the
// class redraws on a change of that width (CS_HREDRAW) or height (CS_VREDRAW).
void resize_client(WindowRecord& window, int width, int height);

// Drops the key and button presses and the window manager's close requests that reached the
// window and were not read yet. A message box or dialog calls it for its owner when it closes:
// input that arrived meanwhile belongs to no one, since the owner is disabled while a modal box or
// dialog is open on Windows.
void discard_pending_input(WindowRecord& owner);

// Makes the window's thread look at the shared connection again: a call on another thread may
// have read the window's events from it while that thread was about to wait.
void wake_window_thread(const WindowRecord& window);

// gdi: erases the area to the class background of the window (white).
void erase_to_background(WindowRecord& window, const ClientRect& area);
// gdi: the window is going away; drawing into it from now on does nothing.
void end_drawing(WindowRecord& window);

}  // namespace win32
