/*
 * Maps the key of an X event to a Windows virtual-key number. The key's unmodified symbol is
 * matched first against ranges whose codes run in the same order on both sides, where an offset is
 * enough, and then against a table for the rest. translate_key_press() in x11_events.cpp posts
 * nothing when the result is 0.
 */
#include "x11_keys.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace x11 {
namespace {

struct KeyMapping {
    KeySym keysym;
    unsigned virtual_key;
};

// Windows' numbers for the keys that have no character of their own.
constexpr KeyMapping NAMED_KEYS[] = {
    {XK_BackSpace, 0x08}, {XK_Tab, 0x09},       {XK_Return, 0x0D},    {XK_KP_Enter, 0x0D},    {XK_Shift_L, 0x10},
    {XK_Shift_R, 0x10},   {XK_Control_L, 0x11}, {XK_Control_R, 0x11}, {XK_Alt_L, 0x12},       {XK_Alt_R, 0x12},
    {XK_Pause, 0x13},     {XK_Caps_Lock, 0x14}, {XK_Escape, 0x1B},    {XK_space, 0x20},       {XK_Prior, 0x21},
    {XK_Next, 0x22},      {XK_End, 0x23},       {XK_Home, 0x24},      {XK_Left, 0x25},        {XK_Up, 0x26},
    {XK_Right, 0x27},     {XK_Down, 0x28},      {XK_Insert, 0x2D},    {XK_Delete, 0x2E},      {XK_KP_Prior, 0x21},
    {XK_KP_Next, 0x22},   {XK_KP_End, 0x23},    {XK_KP_Home, 0x24},   {XK_KP_Left, 0x25},     {XK_KP_Up, 0x26},
    {XK_KP_Right, 0x27},  {XK_KP_Down, 0x28},   {XK_KP_Insert, 0x2D}, {XK_KP_Delete, 0x2E},   {XK_Super_L, 0x5B},
    {XK_Super_R, 0x5C},   {XK_Menu, 0x5D},      {XK_Num_Lock, 0x90},  {XK_Scroll_Lock, 0x91},
};

}  // namespace

unsigned virtual_key_of(XKeyEvent& event) {
    // Index 0 is the key's symbol without any modifier: a lower-case letter for a letter key.
    const KeySym keysym = XLookupKeysym(&event, 0);
    // XK_c gives 'A' + 2, which is 0x43.
    if (keysym >= XK_a && keysym <= XK_z) return static_cast<unsigned>('A' + (keysym - XK_a));
    if (keysym >= XK_A && keysym <= XK_Z) return static_cast<unsigned>(keysym);
    if (keysym >= XK_0 && keysym <= XK_9) return static_cast<unsigned>(keysym);
    // Keypad digits have numbers apart from the top row: XK_KP_5 gives 0x65, XK_5 gives 0x35.
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return static_cast<unsigned>(0x60 + (keysym - XK_KP_0));
    // XK_F10 gives 0x70 + 9 = 0x79, the VK_F10 that x11_events.cpp treats as a system key.
    if (keysym >= XK_F1 && keysym <= XK_F24) return static_cast<unsigned>(0x70 + (keysym - XK_F1));
    // Each symbol is listed once, so the table's order does not matter; symbols may share a
    // number, as both Shift keys do with 0x10.
    for (const KeyMapping& mapping : NAMED_KEYS) {
        if (mapping.keysym == keysym) return mapping.virtual_key;
    }
    return 0;
}

}  // namespace x11
