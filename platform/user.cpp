// Window classes, windows, the message queue and loop, default message handling and message
// boxes, over the layer's shared X connection.
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "wake_event.h"
#include "win32_api.h"
#include "window_table.h"
#include "x11_display.h"
#include "x11_keys.h"
#include "x11_message_box.h"

namespace win32 {

// The posted messages and the quit request of one thread.
struct MessageQueue {
    std::mutex mutex;
    std::deque<MSG> messages;
    bool quit_posted = false;
    int quit_code = 0;
    WakeEvent wake_event;

    void wake() { wake_event.wake(); }
    void clear_wake() { wake_event.clear(); }
};

namespace {

constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr int SW_HIDE = 0;
constexpr int IDOK = 1;
constexpr unsigned VK_MENU = 0x12;
constexpr unsigned VK_F4 = 0x73;
constexpr unsigned VK_F10 = 0x79;
// Key message lParam: bit 29 says Alt was down, bit 30 that the key was already down (a repeat).
constexpr LPARAM KEY_CONTEXT_ALT = LPARAM{1} << 29;
constexpr LPARAM KEY_PREVIOUSLY_DOWN = LPARAM{1} << 30;
// The low four bits of a system command are the system's own.
constexpr WPARAM SYSTEM_COMMAND_MASK = 0xFFF0;
// Registered class atoms come from the string-atom range, as on Windows.
constexpr ATOM FIRST_CLASS_ATOM = 0xC000;
constexpr uintptr_t FIRST_WINDOW_HANDLE = 0x10010;
constexpr uintptr_t WINDOW_HANDLE_STEP = 4;

// The creation data that WM_CREATE points to, laid out as the Windows record CREATESTRUCTA.
struct CreateStructA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

struct WindowClass {
    std::string name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC procedure = nullptr;
    bool erases_background = false;
    bool arrow_cursor = false;
};

// The system's shared icon and cursor: handles without resources behind them.
char application_icon;
char arrow_cursor;

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, WindowClass> classes_by_name;  // by lower-case name
    ATOM next_class_atom = FIRST_CLASS_ATOM;
    std::unordered_map<HWND, std::shared_ptr<WindowRecord>> windows_by_handle;
    std::unordered_map<::Window, std::shared_ptr<WindowRecord>> windows_by_xwindow;
    uintptr_t next_window_handle = FIRST_WINDOW_HANDLE;
};

// Never destroyed: another thread may still draw while the process exits.
Registry& registry() {
    static Registry* table = new Registry;
    return *table;
}

// One thread at a time reads and translates the shared connection's events.
std::mutex pump_mutex;
std::bitset<256> keys_down;  // by X key code; guarded by pump_mutex

const std::shared_ptr<MessageQueue>& this_thread_queue() {
    thread_local const std::shared_ptr<MessageQueue> queue = std::make_shared<MessageQueue>();
    return queue;
}

std::string lower_case(const char* text) {
    std::string lowered;
    for (const char* p = text; *p != 0; ++p) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return lowered;
}

// A class name may also be a class atom: a value below 0x10000 in place of the pointer.
bool is_atom(LPCSTR name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }

bool find_class(LPCSTR name, WindowClass& found) {
    Registry& table = registry();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (is_atom(name)) {
        const auto atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
        for (const auto& entry : table.classes_by_name) {
            if (entry.second.atom == atom) {
                found = entry.second;
                return true;
            }
        }
        return false;
    }
    const auto entry = table.classes_by_name.find(lower_case(name));
    if (entry == table.classes_by_name.end()) return false;
    found = entry->second;
    return true;
}

std::shared_ptr<WindowRecord> find_xwindow(::Window xwindow) {
    Registry& table = registry();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto entry = table.windows_by_xwindow.find(xwindow);
    return entry == table.windows_by_xwindow.end() ? nullptr : entry->second;
}

DWORD tick_count() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<DWORD>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

LPARAM make_lparam(int low, int high) {
    return static_cast<LPARAM>(static_cast<DWORD>(static_cast<WORD>(low)) |
                               (static_cast<DWORD>(static_cast<WORD>(high)) << 16));
}

void post_to_owner(WindowRecord& window, UINT message, WPARAM wparam, LPARAM lparam, int root_x, int root_y) {
    MSG msg{};
    msg.hwnd = window.handle;
    msg.message = message;
    msg.wParam = wparam;
    msg.lParam = lparam;
    msg.time = tick_count();
    msg.pt = POINT{root_x, root_y};
    {
        std::lock_guard<std::mutex> lock(window.owner_queue->mutex);
        window.owner_queue->messages.push_back(msg);
    }
    wake_window_thread(window);
}

void invalidate(WindowRecord& window, const ClientRect& area) {
    {
        std::lock_guard<std::mutex> lock(window.state_mutex);
        ClientRect& invalid = window.invalid;
        if (invalid.empty()) {
            invalid = area;
        } else {
            invalid.left = std::min(invalid.left, area.left);
            invalid.top = std::min(invalid.top, area.top);
            invalid.right = std::max(invalid.right, area.right);
            invalid.bottom = std::max(invalid.bottom, area.bottom);
        }
    }
    wake_window_thread(window);
}

ClientRect take_invalid(WindowRecord& window) {
    std::lock_guard<std::mutex> lock(window.state_mutex);
    const ClientRect area = window.invalid;
    window.invalid = ClientRect{};
    return area;
}

// Hides the window, sends WM_DESTROY, then forgets it and frees its X window.
void destroy_window(const std::shared_ptr<WindowRecord>& window) {
    {
        std::lock_guard<std::mutex> lock(window->state_mutex);
        if (window->destroying) return;
        window->destroying = true;
    }
    Display* display = x11::shared_display_if_open();
    XUnmapWindow(display, window->xwindow);
    XFlush(display);
    window->procedure(window->handle, WM_DESTROY, 0, 0);
    {
        Registry& table = registry();
        std::lock_guard<std::mutex> lock(table.mutex);
        table.windows_by_handle.erase(window->handle);
        table.windows_by_xwindow.erase(window->xwindow);
    }
    end_drawing(*window);
    XDestroyWindow(display, window->xwindow);
    XFlush(display);
}

void translate_key_press(WindowRecord& window, XKeyEvent& key) {
    const unsigned keycode = key.keycode & 0xFF;
    const bool repeat = keys_down.test(keycode);
    keys_down.set(keycode);
    const unsigned virtual_key = x11::virtual_key_of(key);
    if (virtual_key == 0) return;
    const bool alt_down = (key.state & Mod1Mask) != 0 || virtual_key == VK_MENU;
    // Keys with Alt, Alt itself and F10 are the system's keys.
    const bool system_key = alt_down || virtual_key == VK_F10;
    // X key codes are the keyboard's scan codes plus 8.
    LPARAM lparam = 1 | (static_cast<LPARAM>((keycode - 8) & 0xFF) << 16);
    if (alt_down) lparam |= KEY_CONTEXT_ALT;
    if (repeat) lparam |= KEY_PREVIOUSLY_DOWN;
    post_to_owner(window, system_key ? WM_SYSKEYDOWN : WM_KEYDOWN, virtual_key, lparam, key.x_root, key.y_root);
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
    post_to_owner(window, message, keys, make_lparam(button.x, button.y), button.x_root, button.y_root);
}

void translate_configure(WindowRecord& window, const XConfigureEvent& configure) {
    bool redraw;
    {
        std::lock_guard<std::mutex> lock(window.state_mutex);
        const bool width_changed = configure.width != window.client_width;
        const bool height_changed = configure.height != window.client_height;
        window.client_width = configure.width;
        window.client_height = configure.height;
        redraw = (width_changed && (window.class_style & CS_HREDRAW)) ||
                 (height_changed && (window.class_style & CS_VREDRAW));
    }
    if (redraw) invalidate(window, ClientRect{0, 0, configure.width, configure.height});
}

// The window manager's close request: WM_DELETE_WINDOW of the WM_PROTOCOLS protocol.
bool is_close_request(const XClientMessageEvent& message) {
    const x11::Atoms& atoms = x11::shared_atoms();
    return message.message_type == atoms.wm_protocols && static_cast<Atom>(message.data.l[0]) == atoms.wm_delete_window;
}

// Turns one event of the shared connection into messages or invalid areas. A window that another
// client destroyed is collected in `lost`, to be destroyed once the connection is free again.
void translate(XEvent& event, std::vector<std::shared_ptr<WindowRecord>>& lost) {
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        x11::forget_keyboard_layout();
        return;
    }
    const std::shared_ptr<WindowRecord> window = find_xwindow(event.xany.window);
    if (window == nullptr) return;
    switch (event.type) {
        case Expose: {
            const XExposeEvent& expose = event.xexpose;
            invalidate(*window, ClientRect{expose.x, expose.y, expose.x + expose.width, expose.y + expose.height});
            break;
        }
        case ConfigureNotify: translate_configure(*window, event.xconfigure); break;
        case KeyPress: translate_key_press(*window, event.xkey); break;
        case KeyRelease: keys_down.reset(event.xkey.keycode & 0xFF); break;
        case ButtonPress: translate_button_press(*window, event.xbutton); break;
        case ClientMessage:
            // The window manager's close: the close button, Alt+F4, the window menu.
            if (is_close_request(event.xclient)) post_to_owner(*window, WM_SYSCOMMAND, SC_CLOSE, 0, 0, 0);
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
    if (event->xany.window != *reinterpret_cast<const ::Window*>(xwindow)) return False;
    switch (event->type) {
        case KeyPress:
        case ButtonPress: return True;
        case ClientMessage: return is_close_request(event->xclient) ? True : False;
        default: return False;
    }
}

// Reads and translates every event the shared connection has; returns how many there were.
int pump_events(Display* display) {
    int count = 0;
    std::vector<std::shared_ptr<WindowRecord>> lost;
    {
        std::lock_guard<std::mutex> lock(pump_mutex);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            translate(event, lost);
            ++count;
        }
    }
    for (const auto& window : lost) destroy_window(window);
    return count;
}

bool matches_filter(HWND message_window, UINT message, HWND filter, UINT first, UINT last) {
    if (filter != nullptr && message_window != filter) return false;
    if (first == 0 && last == 0) return true;
    return message >= first && message <= last;
}

bool take_posted(MessageQueue& queue, MSG& msg, HWND filter, UINT first, UINT last) {
    std::lock_guard<std::mutex> lock(queue.mutex);
    for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
        if (matches_filter(it->hwnd, it->message, filter, first, last)) {
            msg = *it;
            queue.messages.erase(it);
            return true;
        }
    }
    return false;
}

// WM_PAINT comes only when nothing else is waiting, for a window of this thread with an invalid area.
bool take_paint(MSG& msg, HWND filter, UINT first, UINT last) {
    Registry& table = registry();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (const auto& entry : table.windows_by_handle) {
        WindowRecord& window = *entry.second;
        if (window.owner_thread != std::this_thread::get_id()) continue;
        if (!matches_filter(window.handle, WM_PAINT, filter, first, last)) continue;
        std::lock_guard<std::mutex> state(window.state_mutex);
        if (window.invalid.empty()) continue;
        msg = MSG{};
        msg.hwnd = window.handle;
        msg.message = WM_PAINT;
        msg.time = tick_count();
        return true;
    }
    return false;
}

void wait_for_input(MessageQueue& queue, Display* display) {
    pollfd fds[2];
    fds[0] = pollfd{queue.wake_event.fd(), POLLIN, 0};
    nfds_t count = 1;
    if (display != nullptr) fds[count++] = pollfd{ConnectionNumber(display), POLLIN, 0};
    if (poll(fds, count, -1) > 0 && (fds[0].revents & POLLIN)) queue.clear_wake();
}

::Window create_xwindow(Display* display, const WindowClass& window_class, LPCSTR title, int x, int y, unsigned width,
                        unsigned height) {
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes;
    unsigned long mask = CWEventMask;
    attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | StructureNotifyMask;
    if (window_class.erases_background) {
        // The server then clears exposed areas to white at once, before WM_PAINT erases them again.
        attributes.background_pixel = WhitePixel(display, screen);
        mask |= CWBackPixel;
    }
    if (window_class.arrow_cursor) {
        static const Cursor arrow = XCreateFontCursor(display, XC_left_ptr);
        attributes.cursor = arrow;
        mask |= CWCursor;
    }
    const ::Window xwindow = XCreateWindow(display, RootWindow(display, screen), x, y, width, height, 0, CopyFromParent,
                                           InputOutput, CopyFromParent, mask, &attributes);
    x11::set_window_title(display, x11::shared_atoms(), xwindow, title != nullptr ? title : "");
    std::string class_name = window_class.name;
    XClassHint class_hint{class_name.data(), class_name.data()};
    XSetClassHint(display, xwindow, &class_hint);
    Atom delete_window = x11::shared_atoms().wm_delete_window;
    XSetWMProtocols(display, xwindow, &delete_window, 1);
    // The position and size were asked for by the program, so the window manager keeps them.
    XSizeHints size_hints{};
    size_hints.flags = USPosition | USSize;
    size_hints.x = x;
    size_hints.y = y;
    size_hints.width = static_cast<int>(width);
    size_hints.height = static_cast<int>(height);
    XSetWMNormalHints(display, xwindow, &size_hints);
    XWMHints wm_hints{};
    wm_hints.flags = InputHint | StateHint;
    wm_hints.input = True;
    wm_hints.initial_state = NormalState;
    XSetWMHints(display, xwindow, &wm_hints);
    return xwindow;
}

}  // namespace

std::shared_ptr<WindowRecord> find_window(HWND window) {
    if (window == nullptr) return nullptr;
    Registry& table = registry();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto entry = table.windows_by_handle.find(window);
    return entry == table.windows_by_handle.end() ? nullptr : entry->second;
}

void discard_pending_input(WindowRecord& owner) {
    Display* display = x11::shared_display_if_open();
    if (display == nullptr) return;
    std::lock_guard<std::mutex> lock(pump_mutex);
    XSync(display, False);
    XEvent event;
    while (XCheckIfEvent(display, &event, is_input_of, reinterpret_cast<XPointer>(&owner.xwindow))) {
    }
}

void wake_window_thread(const WindowRecord& window) {
    if (window.owner_thread != std::this_thread::get_id()) window.owner_queue->wake();
}

}  // namespace win32

using namespace win32;

ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass) {
    if (lpWndClass == nullptr || lpWndClass->lpfnWndProc == nullptr || lpWndClass->lpszClassName == nullptr ||
        is_atom(lpWndClass->lpszClassName) || lpWndClass->lpszClassName[0] == 0) {
        return 0;
    }
    WindowClass window_class;
    window_class.name = lpWndClass->lpszClassName;
    window_class.style = lpWndClass->style;
    window_class.procedure = lpWndClass->lpfnWndProc;
    // Any brush erases to white: the stock white brush is the only one there is.
    window_class.erases_background = lpWndClass->hbrBackground != nullptr;
    window_class.arrow_cursor = lpWndClass->hCursor == reinterpret_cast<HCURSOR>(&arrow_cursor);
    Registry& table = registry();
    std::lock_guard<std::mutex> lock(table.mutex);
    const std::string key = lower_case(lpWndClass->lpszClassName);
    if (table.classes_by_name.count(key) != 0 || table.next_class_atom == 0) return 0;
    window_class.atom = table.next_class_atom++;
    table.classes_by_name.emplace(key, window_class);
    return window_class.atom;
}

HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
    if (hInstance == nullptr && lpIconName == IDI_APPLICATION) return reinterpret_cast<HICON>(&application_icon);
    return nullptr;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
    if (hInstance == nullptr && lpCursorName == IDC_ARROW) return reinterpret_cast<HCURSOR>(&arrow_cursor);
    return nullptr;
}

HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
    WindowClass window_class;
    if (lpClassName == nullptr || !find_class(lpClassName, window_class)) return nullptr;
    Display* display = x11::shared_display();
    if (display == nullptr) return nullptr;
    static std::once_flag detectable_repeat;
    // Auto-repeat then comes as key presses alone, without a release before each.
    std::call_once(detectable_repeat, [display] { XkbSetDetectableAutoRepeat(display, True, nullptr); });

    const unsigned width = static_cast<unsigned>(std::max(nWidth, 1));
    const unsigned height = static_cast<unsigned>(std::max(nHeight, 1));
    auto window = std::make_shared<WindowRecord>();
    window->procedure = window_class.procedure;
    window->class_style = window_class.style;
    window->erases_background = window_class.erases_background;
    window->xwindow = create_xwindow(display, window_class, lpWindowName, X, Y, width, height);
    window->owner_thread = std::this_thread::get_id();
    window->owner_queue = this_thread_queue();
    window->client_width = static_cast<int>(width);
    window->client_height = static_cast<int>(height);
    window->invalid = ClientRect{0, 0, static_cast<int>(width), static_cast<int>(height)};
    {
        Registry& table = registry();
        std::lock_guard<std::mutex> lock(table.mutex);
        window->handle = reinterpret_cast<HWND>(table.next_window_handle);
        table.next_window_handle += WINDOW_HANDLE_STEP;
        table.windows_by_handle.emplace(window->handle, window);
        table.windows_by_xwindow.emplace(window->xwindow, window);
    }

    CreateStructA create{
        lpParam,      hInstance,   hMenu,    hWndParent, nHeight, nWidth, Y, X, static_cast<LONG>(dwStyle),
        lpWindowName, lpClassName, dwExStyle};
    // As on Windows, the procedure sees WM_CREATE before CreateWindowExA returns; -1 refuses the window.
    if (window->procedure(window->handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        destroy_window(window);
        return nullptr;
    }
    if (dwStyle & WS_VISIBLE) XMapWindow(display, window->xwindow);
    XFlush(display);
    return window->handle;
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    const std::shared_ptr<WindowRecord> window = find_window(hWnd);
    if (window == nullptr) return 0;
    Display* display = x11::shared_display_if_open();
    XWindowAttributes attributes;
    const bool was_visible =
        XGetWindowAttributes(display, window->xwindow, &attributes) && attributes.map_state != IsUnmapped;
    if (nCmdShow == SW_HIDE) {
        XUnmapWindow(display, window->xwindow);
    } else {
        XMapWindow(display, window->xwindow);
    }
    XFlush(display);
    return was_visible ? 1 : 0;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
    const std::shared_ptr<WindowRecord> window = find_window(hWnd);
    if (window == nullptr) return 0;
    bool invalid;
    {
        std::lock_guard<std::mutex> lock(window->state_mutex);
        invalid = !window->invalid.empty();
    }
    if (invalid) {
        window->procedure(hWnd, WM_PAINT, 0, 0);
        take_invalid(*window);
    }
    return 1;
}

BOOL WINAPI GetMessageA(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (lpMsg == nullptr || (hWnd != nullptr && find_window(hWnd) == nullptr)) return -1;
    MessageQueue& queue = *this_thread_queue();
    for (;;) {
        // Order of retrieval: posted and input messages, then the quit request, then painting.
        if (take_posted(queue, *lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax)) return 1;
        if (hWnd == nullptr) {
            std::lock_guard<std::mutex> lock(queue.mutex);
            if (queue.quit_posted) {
                queue.quit_posted = false;
                *lpMsg = MSG{};
                lpMsg->message = WM_QUIT;
                lpMsg->wParam = static_cast<WPARAM>(queue.quit_code);
                lpMsg->time = tick_count();
                return 0;
            }
        }
        Display* display = x11::shared_display_if_open();
        if (display != nullptr && pump_events(display) > 0) continue;
        if (take_paint(*lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax)) return 1;
        wait_for_input(queue, display);
    }
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
    // No character messages are made: the front end reads key codes only.
    return lpMsg != nullptr && (lpMsg->message == WM_KEYDOWN || lpMsg->message == WM_SYSKEYDOWN);
}

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
    if (lpMsg == nullptr) return 0;
    const std::shared_ptr<WindowRecord> window = find_window(lpMsg->hwnd);
    if (window == nullptr) return 0;
    const LRESULT result = window->procedure(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
    // Without BeginPaint the procedure cannot validate the area itself: the dispatch does it.
    if (lpMsg->message == WM_PAINT) take_invalid(*window);
    return result;
}

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    const std::shared_ptr<WindowRecord> window = find_window(hWnd);
    if (window == nullptr) return 0;
    switch (Msg) {
        case WM_SYSCOMMAND:
            if ((wParam & SYSTEM_COMMAND_MASK) == SC_CLOSE) SendMessageA(hWnd, WM_CLOSE, 0, 0);
            return 0;
        case WM_CLOSE: destroy_window(window); return 0;
        case WM_PAINT: erase_to_background(*window, take_invalid(*window)); return 0;
        case WM_SYSKEYDOWN:
            // Alt+F4 reaches the program only when no window manager takes it first.
            if (wParam == VK_F4 && (lParam & KEY_CONTEXT_ALT)) SendMessageA(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        default: return 0;
    }
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // The procedure runs at once on the calling thread, also for a window of another thread.
    const std::shared_ptr<WindowRecord> window = find_window(hWnd);
    if (window == nullptr) return 0;
    return window->procedure(hWnd, Msg, wParam, lParam);
}

void WINAPI PostQuitMessage(int nExitCode) {
    MessageQueue& queue = *this_thread_queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.quit_posted = true;
    queue.quit_code = nExitCode;
}

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    (void)uType;  // every box has the one OK button
    const char* text = lpText != nullptr ? lpText : "";
    const char* caption = lpCaption != nullptr ? lpCaption : "Error";
    const std::shared_ptr<WindowRecord> owner = find_window(hWnd);
    if (!x11::run_message_box(owner != nullptr ? owner->xwindow : None, text, caption)) {
        std::fprintf(stderr, "%s: %s\n", caption, text);
        return 0;
    }
    if (owner != nullptr) discard_pending_input(*owner);
    return IDOK;
}
