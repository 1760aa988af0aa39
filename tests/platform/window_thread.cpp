// SPDX-License-Identifier: MIT
#include "window_thread.h"

#include <X11/Xlib.h>

#include "x_test_display.h"

namespace platform_test {
namespace {

// Runs a window and its message loop on a second thread while the test thread waits on what
// arrives. The constructor returns once run() has tried to create the window; procedure() then
// logs each message under the mutex and wakes the waiters. The window procedure is static and
// finds its object through this pointer, so one WindowThread may exist at a time.
WindowThread* current = nullptr;

}  // namespace

WindowThread::WindowThread(const std::string& class_name, const std::string& title) : class_name_(class_name) {
    // Set before the thread starts, since creating the window already sends messages to
    // procedure().
    current = this;
    thread_ = std::thread(&WindowThread::run, this, class_name, title);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return created_; });
}

WindowThread::~WindowThread() {
    // A zero timeout just polls finished_; with a null window, run() skips the loop and ends by
    // itself.
    if (!wait_for_exit(std::chrono::milliseconds(0)) && window_ != nullptr) {
        XObserver observer;
        const Window xwindow = observer.find_by_class(class_name_);
        if (xwindow != None) observer.send_delete_window(xwindow);
    }
    // Joined before current is cleared, because procedure() dereferences it until the loop ends.
    thread_.join();
    current = nullptr;
}

LRESULT CALLBACK WindowThread::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    {
        // Released before DefWindowProcA, which can re-enter procedure() on this thread:
        // WM_SYSCOMMAND leads to WM_CLOSE, then WM_DESTROY. Holding the non-recursive mutex would
        // deadlock.
        std::lock_guard<std::mutex> lock(current->mutex_);
        current->log_.push_back(LoggedMessage{message, wparam, lparam});
    }
    current->changed_.notify_all();
    if (message == WM_DESTROY) {
        PostQuitMessage(QUIT_CODE);
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

void WindowThread::run(const std::string& class_name, const std::string& title) {
    WNDCLASSA window_class{};
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    window_class.lpszClassName = class_name.c_str();
    RegisterClassA(&window_class);  // already there when an earlier test of this process made it
    const HWND window = CreateWindowExA(0, class_name.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                        512, 384, nullptr, nullptr, window_class.hInstance, nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        window_ = window;
        // Set even if creation failed, or the constructor would wait forever.
        created_ = true;
    }
    changed_.notify_all();
    MSG msg{};
    if (window != nullptr) {
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // After WM_QUIT this is QUIT_CODE, 5; without a window, the zeroed msg gives 0.
        exit_code_ = msg.wParam;
        finished_ = true;
    }
    changed_.notify_all();
}

std::vector<LoggedMessage> WindowThread::messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

bool WindowThread::wait_for(const std::function<bool(const LoggedMessage&)>& match, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Scans the whole log, so earlier messages count too. The match runs under the mutex and must
    // not call messages().
    return changed_.wait_for(lock, timeout, [&] {
        for (const LoggedMessage& logged : log_) {
            if (match(logged)) return true;
        }
        return false;
    });
}

bool WindowThread::wait_for_exit(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return finished_; });
}

}  // namespace platform_test
