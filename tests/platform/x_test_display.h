// SPDX-License-Identifier: MIT
// A virtual X server for the tests of one process, and a connection of the test's own to watch
// and drive the windows the layer makes, as a user or a window manager would.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform_test {

// Starts Xvfb once for this process (no window manager) and points DISPLAY at it. False when
// Xvfb cannot be started.
bool start_virtual_display();

// Runs a program with these arguments (no shell) and returns its exit code, -1 if it could not run.
int run_program(const std::vector<std::string>& arguments);

// Calls `done` every few milliseconds until it returns true or `timeout` has passed.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

class XObserver {
  public:
    XObserver();
    ~XObserver();
    XObserver(const XObserver&) = delete;
    XObserver& operator=(const XObserver&) = delete;

    // A window anywhere below the root whose WM_NAME, or whose WM_CLASS instance (the Windows
    // class of a layer's window), is this; None if none.
    Window find_by_title(const std::string& title);
    Window find_by_class(const std::string& class_name);
    Window wait_for_title(const std::string& title);
    Window wait_for_class(const std::string& class_name);
    bool is_viewable(Window window);
    std::string title(Window window);
    // WM_CLASS's instance and class; empty when the window has none.
    void class_hint(Window window, std::string& instance, std::string& class_name);
    // The values of a property of 32-bit numbers (CARDINAL); empty when the window has none.
    std::vector<long> cardinals(Window window, const std::string& property);
    // WM_CLIENT_MACHINE; empty when the window has none.
    std::string client_machine(Window window);
    // Position relative to the root and size.
    void geometry(Window window, int& x, int& y, int& width, int& height);
    std::vector<Window> children(Window window);
    // Pixels of an area as 0xRRGGBB.
    std::vector<uint32_t> pixels(Window window, int x, int y, int width, int height);
    // The whole window's pixels once something black is drawn and nothing has changed for a
    // quarter of a second: a drawing stalled halfway by a loaded machine is not taken for done.
    // Empty when the window does not settle within the wait.
    std::vector<uint32_t> settled_pixels(Window window);
    // What a window manager sends when the user closes the window.
    void send_delete_window(Window window);
    void resize(Window window, int width, int height);

  private:
    Display* display_;
};

}  // namespace platform_test
