// The X windows behind the layer's windows: top-level windows of the shared connection, with the
// hints that make the window manager keep their place and size and ask before closing them.
#pragma once

#include <X11/Xlib.h>

namespace x11 {

// What a new window is made with. The title is Latin-1 text.
struct WindowLook {
    const char* class_name;
    const char* title;
    int x;
    int y;
    unsigned width;
    unsigned height;
    bool white_background;  // the server clears exposed areas to white
    bool arrow_cursor;
};

// Creates an unmapped top-level window that selects the events x11_events reads, names it and
// sets its window manager hints; sends nothing yet (finish_window does).
Window create_window(Display* display, const WindowLook& look);

// Maps the new window when `mapped` and sends its creation to the server.
void finish_window(Display* display, Window window, bool mapped);

// Maps or unmaps the window and sends that; returns whether it was mapped before.
bool show_window(Display* display, Window window, bool mapped);

// Unmaps the window and sends that: it is going away.
void hide_window(Display* display, Window window);

// Frees the window and sends that.
void destroy_window(Display* display, Window window);

}  // namespace x11
