// Windows virtual-key codes for X key events.
#ifndef PLATFORM_X11_KEYS_H
#define PLATFORM_X11_KEYS_H

#include <X11/Xlib.h>

namespace x11 {

// The virtual-key code of the key of a KeyPress or KeyRelease event, 0 for a key without one.
// Letters and digits give their upper-case character whatever Shift and Caps Lock say.
unsigned virtual_key_of(XKeyEvent& event);

}  // namespace x11

#endif
