// SPDX-License-Identifier: MIT
// The X server connections of the layer: one shared by the windows, their device contexts and the
// message loop, and short-lived ones for modal boxes.
#pragma once

#include <X11/Xlib.h>

#include <mutex>

#include "display.h"

namespace x11 {

// The back end's window handles are the X windows of the shared connection.
inline Window xwindow_of(display::WindowId window) { return static_cast<Window>(window); }
inline display::WindowId window_id_of(Window xwindow) { return static_cast<display::WindowId>(xwindow); }

struct Atoms {
    Atom wm_protocols;
    Atom wm_delete_window;
    Atom net_wm_name;
    Atom utf8_string;
    Atom net_wm_pid;
    Atom net_wm_icon;
};

// Opens a new connection to $DISPLAY; null when there is none. The first call of the process
// prepares Xlib for use from several threads and makes protocol errors non-fatal; a connection
// that breaks runs the shutdown hooks and ends the process with status 1 and a line on standard
// error.
Display* open_display();

// The connection shared by the windows once display::open() has opened it, else null.
Display* shared_display();

// The atoms of the shared connection (valid once display::open() has opened it).
const Atoms& shared_atoms();

Atoms intern_atoms(Display* display);

// Held around every drawing call and every Pango call of the layer, on any connection and any
// thread: the layer's Pango objects (its one font map among them) have no locks of their own.
std::mutex& drawing_mutex();

// Sets _NET_WM_NAME from UTF-8 text and WM_NAME from the same text in Latin-1.
void set_window_title(Display* display, const Atoms& atoms, Window window, const char* title);

// Tells the desktop whose top-level window this is: WM_CLASS has the program's file name as its
// class, which a launcher names in StartupWMClass, and `instance` as its instance; the machine
// (WM_CLIENT_MACHINE) and the process (_NET_WM_PID) are this process's.
void identify_window(Display* display, const Atoms& atoms, Window window, const char* instance);

}  // namespace x11
