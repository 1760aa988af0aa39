// SPDX-License-Identifier: MIT
// A window of the layer on a thread of its own that runs the message loop as the front end's main
// thread does. Its procedure logs every message and passes it to the default handling; WM_DESTROY
// also posts the quit message with QUIT_CODE.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32_api.h"

namespace platform_test {

struct LoggedMessage {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

class WindowThread {
  public:
    static constexpr int QUIT_CODE = 5;

    // Creates the window (512 by 384 at 0,0, visible) on the new thread and waits for it.
    WindowThread(const std::string& class_name, const std::string& title);
    // Closes the window as a window manager would if the loop still runs, and joins the thread.
    ~WindowThread();
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    HWND window() const { return window_; }
    std::vector<LoggedMessage> messages();
    // Waits until a logged message satisfies `match`.
    bool wait_for(const std::function<bool(const LoggedMessage&)>& match,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits until GetMessageA returned 0; `exit_code` is then the quit message's wParam.
    bool wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    WPARAM exit_code() const { return exit_code_; }

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run(const std::string& class_name, const std::string& title);

    const std::string class_name_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LoggedMessage> log_;
    HWND window_ = nullptr;
    bool created_ = false;
    bool finished_ = false;
    WPARAM exit_code_ = 0;
    std::thread thread_;
};

}  // namespace platform_test
