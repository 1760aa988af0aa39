// SPDX-License-Identifier: MIT
// Window classes, windows, the message queue and loop, default message handling and message
// boxes, over the display back end: its windows are the client areas, its events become the
// windows' messages here.
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "display.h"
#include "program_icon.h"
#include "wake_event.h"
#include "win32_api.h"
#include "window_table.h"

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

constexpr int SW_HIDE = 0;
constexpr int IDOK = 1;
constexpr unsigned VK_MENU = 0x12;
constexpr unsigned VK_F4 = 0x73;
constexpr unsigned VK_F10 = 0x79;
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
// Key message lParam bit 29: Alt was down; bit 30: the key was already down (a repeat).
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
    bool application_icon = false;
};

// The system's shared icon and cursor: handles without resources behind them.
char application_icon;
char arrow_cursor;

// The program's icon, when the program has one: set before main, constant before that.
const display::Picture* program_icon_pictures = nullptr;
size_t program_icon_count = 0;

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, WindowClass> classes_by_name;  // by lower-case name
    ATOM next_class_atom = FIRST_CLASS_ATOM;
    std::unordered_map<HWND, std::shared_ptr<WindowRecord>> windows_by_handle;
    std::unordered_map<display::WindowId, std::shared_ptr<WindowRecord>> windows_by_display_window;
    uintptr_t next_window_handle = FIRST_WINDOW_HANDLE;
};

// Never destroyed: another thread may still draw while the process exits.
Registry& registry() {
    static Registry* table = new Registry;
    return *table;
}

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

DWORD tick_count() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<DWORD>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

display::Area take_invalid(WindowRecord& window) {
    std::lock_guard<std::mutex> lock(window.state_mutex);
    const display::Area area = window.invalid;
    window.invalid = display::Area{};
    return area;
}

// Hides the window, sends WM_DESTROY, then forgets it and frees its display window.
void destroy_window(const std::shared_ptr<WindowRecord>& window) {
    {
        std::lock_guard<std::mutex> lock(window->state_mutex);
        if (window->destroying) return;
        window->destroying = true;
    }
    display::hide_window(window->display_window);
    window->procedure(window->handle, WM_DESTROY, 0, 0);
    {
        Registry& table = registry();
        std::lock_guard<std::mutex> lock(table.mutex);
        table.windows_by_handle.erase(window->handle);
        table.windows_by_display_window.erase(window->display_window);
    }
    display::destroy_window(window->display_window);
}

// The live window behind a display window, or null.
std::shared_ptr<WindowRecord> find_display_window(display::WindowId display_window) {
    Registry& table = registry();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto entry = table.windows_by_display_window.find(display_window);
    return entry == table.windows_by_display_window.end() ? nullptr : entry->second;
}

// Puts the message in the queue of the window's thread, with the time and the pointer's position
// on the screen (`root_x`, `root_y`), and wakes that thread.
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

// Adds the area to the window's invalid area and wakes the window's thread.
void invalidate(WindowRecord& window, const display::Area& area) {
    {
        std::lock_guard<std::mutex> lock(window.state_mutex);
        display::Area& invalid = window.invalid;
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

// The client area is now `width` by `height` pixels; all of it becomes invalid when the class
// redraws on a change of that width (CS_HREDRAW) or height (CS_VREDRAW).
void resize_client(WindowRecord& window, int width, int height) {
    bool redraw;
    {
        std::lock_guard<std::mutex> lock(window.state_mutex);
        const bool width_changed = width != window.client_width;
        const bool height_changed = height != window.client_height;
        window.client_width = width;
        window.client_height = height;
        redraw = (width_changed && (window.class_style & CS_HREDRAW)) ||
                 (height_changed && (window.class_style & CS_VREDRAW));
    }
    if (redraw) invalidate(window, display::Area{0, 0, width, height});
}

LPARAM make_lparam(int low, int high) {
    return static_cast<LPARAM>(static_cast<DWORD>(static_cast<WORD>(low)) |
                               (static_cast<DWORD>(static_cast<WORD>(high)) << 16));
}

// The display's events as the windows' messages and invalid areas. The windows that another
// client destroyed are collected, to be destroyed once the connection is free again.
class WindowEvents final : public display::Events {
  public:
    void key_pressed(display::WindowId display_window, const display::PressedKey& key) override {
        const std::shared_ptr<WindowRecord> window = find_display_window(display_window);
        if (window == nullptr) return;
        const bool alt_down = key.held.alt || key.virtual_key == VK_MENU;
        // Keys with Alt, Alt itself and F10 are the system's keys.
        const bool system_key = alt_down || key.virtual_key == VK_F10;
        LPARAM lparam = 1 | (static_cast<LPARAM>(key.scan_code & 0xFF) << 16);
        if (alt_down) lparam |= KEY_CONTEXT_ALT;
        if (key.repeat) lparam |= KEY_PREVIOUSLY_DOWN;
        post_to_owner(*window, system_key ? WM_SYSKEYDOWN : WM_KEYDOWN, key.virtual_key, lparam, key.root_x,
                      key.root_y);
    }
    void button_pressed(display::WindowId display_window, const display::PressedButton& button) override {
        UINT message;
        if (button.button == display::Button::left) {
            message = WM_LBUTTONDOWN;
        } else if (button.button == display::Button::right) {
            message = WM_RBUTTONDOWN;
        } else {
            return;
        }
        const std::shared_ptr<WindowRecord> window = find_display_window(display_window);
        if (window == nullptr) return;
        WPARAM keys = message == WM_LBUTTONDOWN ? MK_LBUTTON : MK_RBUTTON;
        if (button.held.left_button) keys |= MK_LBUTTON;
        if (button.held.middle_button) keys |= MK_MBUTTON;
        if (button.held.right_button) keys |= MK_RBUTTON;
        if (button.held.shift) keys |= MK_SHIFT;
        if (button.held.control) keys |= MK_CONTROL;
        post_to_owner(*window, message, keys, make_lparam(button.x, button.y), button.root_x, button.root_y);
    }
    void close_requested(display::WindowId display_window) override {
        const std::shared_ptr<WindowRecord> window = find_display_window(display_window);
        if (window != nullptr) post_to_owner(*window, WM_SYSCOMMAND, SC_CLOSE, 0, 0, 0);
    }
    void exposed(display::WindowId display_window, const display::Area& area) override {
        const std::shared_ptr<WindowRecord> window = find_display_window(display_window);
        if (window != nullptr) invalidate(*window, area);
    }
    void resized(display::WindowId display_window, int width, int height) override {
        const std::shared_ptr<WindowRecord> window = find_display_window(display_window);
        if (window != nullptr) resize_client(*window, width, height);
    }
    void lost(display::WindowId display_window) override {
        const std::shared_ptr<WindowRecord> window = find_display_window(display_window);
        if (window != nullptr) lost_windows.push_back(window);
    }

    std::vector<std::shared_ptr<WindowRecord>> lost_windows;
};

// Reads and translates every event the shared connection has; returns how many there were. The
// windows that another client destroyed are destroyed here, with the connection free again.
int pump_events() {
    WindowEvents events;
    const int count = display::read_events(events);
    for (const auto& window : events.lost_windows) destroy_window(window);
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

// Waits for a wake-up of the queue or, when `connection` is not -1, for events on that descriptor.
void wait_for_input(MessageQueue& queue, int connection) {
    pollfd fds[2];
    fds[0] = pollfd{queue.wake_event.fd(), POLLIN, 0};
    nfds_t count = 1;
    if (connection >= 0) fds[count++] = pollfd{connection, POLLIN, 0};
    if (poll(fds, count, -1) > 0 && (fds[0].revents & POLLIN)) queue.clear_wake();
}

}  // namespace

std::shared_ptr<WindowRecord> find_window(HWND window) {
    if (window == nullptr) return nullptr;
    Registry& table = registry();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto entry = table.windows_by_handle.find(window);
    return entry == table.windows_by_handle.end() ? nullptr : entry->second;
}

void discard_pending_input(WindowRecord& owner) { display::drop_pending_input(owner.display_window); }

void wake_window_thread(const WindowRecord& window) {
    if (window.owner_thread != std::this_thread::get_id()) window.owner_queue->wake();
}

void set_program_icon(const display::Picture* pictures, size_t count) {
    program_icon_pictures = pictures;
    program_icon_count = count;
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
    window_class.application_icon = lpWndClass->hIcon == reinterpret_cast<HICON>(&application_icon);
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
    if (!display::open()) return nullptr;

    const unsigned width = static_cast<unsigned>(std::max(nWidth, 1));
    const unsigned height = static_cast<unsigned>(std::max(nHeight, 1));
    auto window = std::make_shared<WindowRecord>();
    window->procedure = window_class.procedure;
    window->class_style = window_class.style;
    window->erases_background = window_class.erases_background;
    const bool program_icon = window_class.application_icon && program_icon_pictures != nullptr;
    window->display_window = display::create_window(
        display::WindowLook{window_class.name.c_str(), lpWindowName != nullptr ? lpWindowName : "", X, Y, width, height,
                            window_class.erases_background, window_class.arrow_cursor,
                            program_icon ? program_icon_pictures : nullptr, program_icon ? program_icon_count : 0});
    window->owner_thread = std::this_thread::get_id();
    window->owner_queue = this_thread_queue();
    window->client_width = static_cast<int>(width);
    window->client_height = static_cast<int>(height);
    window->invalid = display::Area{0, 0, static_cast<int>(width), static_cast<int>(height)};
    {
        Registry& table = registry();
        std::lock_guard<std::mutex> lock(table.mutex);
        window->handle = reinterpret_cast<HWND>(table.next_window_handle);
        table.next_window_handle += WINDOW_HANDLE_STEP;
        table.windows_by_handle.emplace(window->handle, window);
        table.windows_by_display_window.emplace(window->display_window, window);
    }

    CreateStructA create{
        lpParam,      hInstance,   hMenu,    hWndParent, nHeight, nWidth, Y, X, static_cast<LONG>(dwStyle),
        lpWindowName, lpClassName, dwExStyle};
    // As on Windows, the procedure sees WM_CREATE before CreateWindowExA returns; -1 refuses the window.
    if (window->procedure(window->handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        destroy_window(window);
        return nullptr;
    }
    display::finish_window(window->display_window, (dwStyle & WS_VISIBLE) != 0);
    return window->handle;
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    const std::shared_ptr<WindowRecord> window = find_window(hWnd);
    if (window == nullptr) return 0;
    const bool was_visible = display::show_window(window->display_window, nCmdShow != SW_HIDE);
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
        const int connection = display::connection_fd();
        if (connection >= 0 && pump_events() > 0) continue;
        if (take_paint(*lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax)) return 1;
        wait_for_input(queue, connection);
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
    if (!display::run_message_box(owner != nullptr ? owner->display_window : display::NO_WINDOW, text, caption)) {
        std::fprintf(stderr, "%s: %s\n", caption, text);
        return 0;
    }
    if (owner != nullptr) discard_pending_input(*owner);
    return IDOK;
}
