// SPDX-License-Identifier: MIT
// The main window: its class, its creation and its message dispatch.

#include "main_window.h"

#include "audio_stream.h"
#include "commands.h"
#include "globals.h"

namespace {

// The system menu's command bits; the low four bits are the system's own.
constexpr WPARAM SYSTEM_COMMAND_MASK = 0xFFF0;

}  // namespace

ATOM init_window_class(HINSTANCE instance) {
    WNDCLASSA window_class = {};
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = main_window_proc;
    window_class.cbClsExtra = 0;
    window_class.cbWndExtra = 0;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    window_class.lpszMenuName = nullptr;
    window_class.lpszClassName = WINDOW_CLASS_NAME;
    return RegisterClassA(&window_class);
}

HWND open_main_window(HINSTANCE instance, int show_command) {
    HWND window = CreateWindowExA(0, WINDOW_CLASS_NAME, WINDOW_CAPTION, WINDOW_STYLE, 0, 0, WINDOW_WIDTH, WINDOW_HEIGHT,
                                  nullptr, nullptr, instance, nullptr);
    if (!window) return nullptr;
    ShowWindow(window, show_command);
    UpdateWindow(window);
    return window;
}

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
    switch (message) {
        case WM_CREATE:
            // The one store of main_window: here, before the stream opens, rather than
            // once CreateWindowExA has returned. A device that completes faster than it
            // plays may finish a buffer before window creation returns, and that
            // completion must draw into this window, not into a null one (on Windows,
            // GetDC(NULL) is the whole screen). The completion thread starts inside
            // open_stream, after this store, and so sees the handle without a lock.
            main_window = window;
            open_stream(window);
            return 1;
        case WM_DESTROY:
            close_stream();
            PostQuitMessage(0);
            return 1;
        case WM_KEYDOWN: return on_key_down(window, w_param, l_param);
        case WM_SYSCOMMAND:
            if ((w_param & SYSTEM_COMMAND_MASK) != SC_CLOSE) return DefWindowProcA(window, message, w_param, l_param);
            // Not to the default handling, which would destroy the window: the teardown
            // runs to its end, quit message included, and the window stays until the
            // message loop ends.
            SendMessageA(window, WM_DESTROY, 0, 0);
            return 1;
        case WM_LBUTTONDOWN: resume_output(); return 1;
        case WM_RBUTTONDOWN: pause_output(); return 1;
        default: return DefWindowProcA(window, message, w_param, l_param);
    }
}
