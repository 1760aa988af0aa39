// The modal message box: a small window of its own connection with the text, the caption as its
// title and an OK button.
#pragma once

#include <X11/Xlib.h>

namespace x11 {

// Shows the box, centred over `owner` (a window of any connection, or None) when that is on the
// screen, and waits until the button is clicked, Enter, Space or Escape is pressed in it, or the
// window manager closes it. Returns false when no display could be opened.
bool run_message_box(Window owner, const char* text, const char* caption);

}  // namespace x11
