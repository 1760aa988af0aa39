// The events of the shared connection, read by one thread at a time and turned into what the
// layer's windows get: posted input messages, invalid areas, new client sizes and lost windows.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <vector>

#include "window_table.h"

namespace x11 {

// Once per process: auto-repeat then comes as key presses alone, without a release before each,
// so that a press of a key already down is a repeat. Called before the first window is made.
void prepare_key_events(Display* display);

// Reads and translates every event the connection has, and returns how many there were. A
// window that another client destroyed is collected in `lost`, for the caller to destroy once
// this has returned and the connection is free again.
int read_events(Display* display, std::vector<std::shared_ptr<win32::WindowRecord>>& lost);

// Drops the key and button presses and the window manager's close requests that reached
// `window` and were not read yet, after a round trip that lets every such event arrive.
void drop_pending_input(Display* display, Window window);

// The descriptor to poll for POLLIN while waiting for the connection's events.
int connection_fd(Display* display);

}  // namespace x11
