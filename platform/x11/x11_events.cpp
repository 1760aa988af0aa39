// SPDX-License-Identifier: MIT
// The events of the shared connection, read by one thread at a time and handed to the layer's
// windows as key and button presses, close requests, exposed areas, new sizes and lost windows.
#include <X11/XKBlib.h>

#include <bitset>
#include <mutex>

#include "display.h"
#include "x11_display.h"
#include "x11_keys.h"

namespace x11 {
namespace {

using display::Events;

// One thread at a time reads the shared connection's events. The locks that the event handlers
// take are taken inside this one, never it inside them.
std::mutex pump_mutex;
std::bitset<256> keys_down;  // by X key code; guarded by pump_mutex

display::Modifiers modifiers_of(unsigned state) {
    return display::Modifiers{(state & ShiftMask) != 0,   (state & ControlMask) != 0, (state & Mod1Mask) != 0,
                              (state & Button1Mask) != 0, (state & Button2Mask) != 0, (state & Button3Mask) != 0};
}

void report_key_press(Events& events, XKeyEvent& key) {
    const unsigned keycode = key.keycode & 0xFF;
    const bool repeat = keys_down.test(keycode);
    keys_down.set(keycode);
    const unsigned virtual_key = virtual_key_of(key);
    if (virtual_key == 0) return;
    // X key codes are the keyboard's scan codes plus 8.
    const unsigned scan_code = (keycode - 8) & 0xFF;
    events.key_pressed(window_id_of(key.window), display::PressedKey{virtual_key, scan_code, repeat,
                                                                     modifiers_of(key.state), key.x_root, key.y_root});
}

void report_button_press(Events& events, const XButtonEvent& button) {
    display::Button pressed;
    switch (button.button) {
        case Button1: pressed = display::Button::left; break;
        case Button2: pressed = display::Button::middle; break;
        case Button3: pressed = display::Button::right; break;
        default: return;  // the wheel and further buttons
    }
    events.button_pressed(
        window_id_of(button.window),
        display::PressedButton{pressed, modifiers_of(button.state), button.x, button.y, button.x_root, button.y_root});
}

// The window manager's close request: WM_DELETE_WINDOW of the WM_PROTOCOLS protocol.
bool is_close_request(const XClientMessageEvent& message) {
    const Atoms& atoms = shared_atoms();
    return message.message_type == atoms.wm_protocols && static_cast<Atom>(message.data.l[0]) == atoms.wm_delete_window;
}

// Hands one event of the shared connection to `events`.
void report(Events& events, XEvent& event) {
    const display::WindowId window = window_id_of(event.xany.window);
    switch (event.type) {
        case MappingNotify:
            XRefreshKeyboardMapping(&event.xmapping);
            forget_keyboard_layout();
            break;
        case Expose: {
            const XExposeEvent& expose = event.xexpose;
            events.exposed(window,
                           display::Area{expose.x, expose.y, expose.x + expose.width, expose.y + expose.height});
            break;
        }
        case ConfigureNotify: events.resized(window, event.xconfigure.width, event.xconfigure.height); break;
        case KeyPress: report_key_press(events, event.xkey); break;
        case KeyRelease: keys_down.reset(event.xkey.keycode & 0xFF); break;
        case ButtonPress: report_button_press(events, event.xbutton); break;
        case ClientMessage:
            if (is_close_request(event.xclient)) events.close_requested(window);
            break;
        case DestroyNotify:
            // The window itself, not a window inside it.
            if (event.xdestroywindow.window == event.xdestroywindow.event) events.lost(window);
            break;
        default: break;
    }
}

// For XCheckIfEvent: a key or button press of the X window `xwindow` points to, or the window
// manager's close request for it.
Bool is_input_of(Display*, XEvent* event, XPointer xwindow) {
    if (event->xany.window != *reinterpret_cast<const Window*>(xwindow)) return False;
    switch (event->type) {
        case KeyPress:
        case ButtonPress: return True;
        case ClientMessage: return is_close_request(event->xclient) ? True : False;
        default: return False;
    }
}

}  // namespace
}  // namespace x11

using namespace x11;

int display::read_events(Events& events) {
    Display* connection = shared_display();
    if (connection == nullptr) return 0;
    int count = 0;
    std::lock_guard<std::mutex> lock(pump_mutex);
    while (XPending(connection) > 0) {
        XEvent event;
        XNextEvent(connection, &event);
        report(events, event);
        ++count;
    }
    return count;
}

void display::drop_pending_input(WindowId window) {
    Display* connection = shared_display();
    if (connection == nullptr) return;
    Window xwindow = xwindow_of(window);
    std::lock_guard<std::mutex> lock(pump_mutex);
    XSync(connection, False);
    XEvent event;
    while (XCheckIfEvent(connection, &event, is_input_of, reinterpret_cast<XPointer>(&xwindow))) {
    }
}
