// The X server connections of the layer: one shared by the windows, their device contexts and the
// message loop, and short-lived ones for modal boxes.
#pragma once

#include <X11/Xlib.h>

#include <mutex>

namespace x11 {

struct Atoms {
    Atom wm_protocols;
    Atom wm_delete_window;
    Atom net_wm_name;
    Atom utf8_string;
};

// Opens a new connection to $DISPLAY; null when there is none. The first call of the process
// prepares Xlib for use from several threads and makes protocol errors non-fatal; a connection
// that breaks ends the process with status 1 and a line on standard error.
Display* open_display();

// The connection shared by the windows, opened on first use; null when no display can be opened,
// which the first call reports in a line on standard error.
Display* shared_display();

// The shared connection if it has been opened, else null; never opens it.
Display* shared_display_if_open();

// The atoms of the shared connection (valid once shared_display() returned a connection).
const Atoms& shared_atoms();

Atoms intern_atoms(Display* display);

// Held around every drawing call and every Xft or fontconfig call of the layer, on any connection
// and any thread: Xft keeps per-process caches without locks of its own.
std::mutex& drawing_mutex();

// Sets WM_NAME from Latin-1 text and _NET_WM_NAME from the same text in UTF-8.
void set_window_title(Display* display, const Atoms& atoms, Window window, const char* title);

}  // namespace x11
