// SPDX-License-Identifier: MIT
// Windows virtual-key codes for X key events.
#pragma once

#include <X11/Xlib.h>

namespace x11 {

// The virtual-key code of the key of a KeyPress or KeyRelease event, 0 for a key without one,
// read as Windows reads its keyboard layouts: in the layout (XKB group) in effect, a key that
// carries a Latin letter gives that letter's code, whatever Shift and Caps Lock say, and no other
// key of a layout of Latin letters gives a letter's code; a key of another script gives the code
// of the key at its place on the US layout; the keypad gives digits with NumLock on and the
// cursor keys with it off.
unsigned virtual_key_of(const XKeyEvent& event);

// The keyboard mapping changed (a MappingNotify): the key places are read again on the next key.
void forget_keyboard_layout();

}  // namespace x11
