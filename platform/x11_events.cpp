#include "x11_events.h"

#include <X11/XKBlib.h>

#include <bitset>
#include <mutex>

#include "x11_display.h"
#include "x11_keys.h"

namespace x11 {
namespace {

using win32::ClientRect;
using win32::WindowRecord;

constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr unsigned VK_MENU = 0x12;
constexpr unsigned VK_F10 = 0x79;
// Key message lParam bit 30: the key was already down (a repeat).
constexpr LPARAM KEY_PREVIOUSLY_DOWN = LPARAM{1} << 30;

// One thread at a time reads and translates the shared connection's events. The registry's, a
// queue's and a window's state locks are taken inside it, never it inside them.
std::mutex pump_mutex;
std::bitset<256> keys_down;  // by X key code; guarded by pump_mutex

LPARAM make_lparam(int low, int high) {
    return static_cast<LPARAM>(static_cast<DWORD>(static_cast<WORD>(low)) |
                               (static_cast<DWORD>(static_cast<WORD>(high)) << 16));
}

void translate_key_press(WindowRecord& window, XKeyEvent& key) {
    const unsigned keycode = key.keycode & 0xFF;
    const bool repeat = keys_down.test(keycode);
    keys_down.set(keycode);
    const unsigned virtual_key = virtual_key_of(key);
    if (virtual_key == 0) return;
    const bool alt_down = (key.state & Mod1Mask) != 0 || virtual_key == VK_MENU;
    // Keys with Alt, Alt itself and F10 are the system's keys.
    const bool system_key = alt_down || virtual_key == VK_F10;
    // X key codes are the keyboard's scan codes plus 8.
    LPARAM lparam = 1 | (static_cast<LPARAM>((keycode - 8) & 0xFF) << 16);
    if (alt_down) lparam |= win32::KEY_CONTEXT_ALT;
    if (repeat) lparam |= KEY_PREVIOUSLY_DOWN;
    win32::post_to_owner(window, system_key ? WM_SYSKEYDOWN : WM_KEYDOWN, virtual_key, lparam, key.x_root, key.y_root);
}

void translate_button_press(WindowRecord& window, const XButtonEvent& button) {
    UINT message;
    WPARAM pressed;
    if (button.button == Button1) {
        message = WM_LBUTTONDOWN;
        pressed = MK_LBUTTON;
    } else if (button.button == Button3) {
        message = WM_RBUTTONDOWN;
        pressed = MK_RBUTTON;
    } else {
        return;
    }
    WPARAM keys = pressed;
    if (button.state & Button1Mask) keys |= MK_LBUTTON;
    if (button.state & Button2Mask) keys |= MK_MBUTTON;
    if (button.state & Button3Mask) keys |= MK_RBUTTON;
    if (button.state & ShiftMask) keys |= MK_SHIFT;
    if (button.state & ControlMask) keys |= MK_CONTROL;
    win32::post_to_owner(window, message, keys, make_lparam(button.x, button.y), button.x_root, button.y_root);
}

// The window manager's close request: WM_DELETE_WINDOW of the WM_PROTOCOLS protocol.
bool is_close_request(const XClientMessageEvent& message) {
    const Atoms& atoms = shared_atoms();
    return message.message_type == atoms.wm_protocols && static_cast<Atom>(message.data.l[0]) == atoms.wm_delete_window;
}

// Turns one event of the shared connection into messages or invalid areas. A window that another
// client destroyed is collected in `lost`.
void translate(XEvent& event, std::vector<std::shared_ptr<WindowRecord>>& lost) {
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        forget_keyboard_layout();
        return;
    }
    const std::shared_ptr<WindowRecord> window = win32::find_xwindow(event.xany.window);
    if (window == nullptr) return;
    switch (event.type) {
        case Expose: {
            const XExposeEvent& expose = event.xexpose;
            win32::invalidate(*window,
                              ClientRect{expose.x, expose.y, expose.x + expose.width, expose.y + expose.height});
            break;
        }
        case ConfigureNotify: win32::resize_client(*window, event.xconfigure.width, event.xconfigure.height); break;
        case KeyPress: translate_key_press(*window, event.xkey); break;
        case KeyRelease: keys_down.reset(event.xkey.keycode & 0xFF); break;
        case ButtonPress: translate_button_press(*window, event.xbutton); break;
        case ClientMessage:
            // The window manager's close: the close button, Alt+F4, the window menu.
            if (is_close_request(event.xclient)) win32::post_to_owner(*window, WM_SYSCOMMAND, SC_CLOSE, 0, 0, 0);
            break;
        case DestroyNotify:
            if (event.xdestroywindow.window == window->xwindow) lost.push_back(window);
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

void prepare_key_events(Display* display) {
    static std::once_flag detectable_repeat;
    std::call_once(detectable_repeat, [display] { XkbSetDetectableAutoRepeat(display, True, nullptr); });
}

int read_events(Display* display, std::vector<std::shared_ptr<WindowRecord>>& lost) {
    int count = 0;
    std::lock_guard<std::mutex> lock(pump_mutex);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        translate(event, lost);
        ++count;
    }
    return count;
}

void drop_pending_input(Display* display, Window window) {
    std::lock_guard<std::mutex> lock(pump_mutex);
    XSync(display, False);
    XEvent event;
    while (XCheckIfEvent(display, &event, is_input_of, reinterpret_cast<XPointer>(&window))) {
    }
}

int connection_fd(Display* display) { return ConnectionNumber(display); }

}  // namespace x11
