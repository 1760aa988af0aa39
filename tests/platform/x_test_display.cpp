// SPDX-License-Identifier: MIT
#include "x_test_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

// Runs a private X server for the test process and inspects or drives windows on it through a
// separate client connection. The server must come first: starting it sets DISPLAY, which both the
// observer's connection and the programs spawned here then read. The observer finds a window by
// walking the tree below the root, then reads properties, geometry or pixels from it by its id.
// Since other clients change windows at their own pace, the waiting methods poll these same
// queries until a condition holds or time runs out.
extern char** environ;

namespace platform_test {
namespace {

// Zero while this process has no server of its own to stop, as when it uses an inherited one.
pid_t server_pid = 0;

void stop_server() {
    if (server_pid > 0) {
        kill(server_pid, SIGTERM);
        // Waits for the server to be gone, which also reaps it, before the process finishes
        // exiting.
        waitpid(server_pid, nullptr, 0);
        server_pid = 0;
    }
}

// Xvfb picks a free display itself and writes its number to the pipe once it accepts clients.
// Short auto-repeat times let a test hold a key down briefly. Without -noreset the server would
// start over, refusing connections for a while, whenever its last client leaves, as between two
// message boxes of a test without a window.
bool launch_server() {
    // A child process of a test (a death test) uses the server its parent started.
    const char* inherited = std::getenv("PLATFORM_TEST_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    // Both variables must agree: a DISPLAY set by the user's desktop alone does not count, so the
    // tests get their own server there. With both at ":99" nothing is launched.
    if (inherited != nullptr && display != nullptr && std::string(inherited) == display) return true;
    int ready[2];
    if (pipe(ready) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // Ends the server also when the test process dies without running its exit handlers, as on
        // a crash.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
               "-ardelay", "150", "-arinterval", "30", static_cast<char*>(nullptr));
        // Reached only if Xvfb could not be executed. Plain exit would run the parent's exit
        // handlers in this copy of the process.
        _exit(127);
    }
    // The parent must drop its copy of the write end: only then does read return 0 when the child
    // dies without writing a number, instead of leaving poll to run into its timeout.
    close(ready[1]);
    server_pid = child;
    std::atexit(stop_server);
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    // Reads a byte at a time up to the line end, waiting up to 10 seconds for each: "99\n" gives
    // "99" and so DISPLAY ":99". A timeout or an early end of the pipe before any digit leaves the
    // number empty, which counts as failure.
    while (poll(&wait, 1, 10000) > 0) {
        char c;
        if (read(ready[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(ready[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("PLATFORM_TEST_DISPLAY", (":" + number).c_str(), 1);
    return true;
}

// Returning lets Xlib carry on; the failed request then shows in its own call's return value.
int ignore_protocol_error(Display*, XErrorEvent*) { return 0; }

// Compares the whole text exactly. By class it is the instance, res_name, that counts, not
// res_class.
bool has_property_text(Display* display, Window window, const std::string& wanted, bool by_class) {
    if (by_class) {
        XClassHint hint;
        if (!XGetClassHint(display, window, &hint)) return false;
        const bool same = hint.res_name != nullptr && wanted == hint.res_name;
        XFree(hint.res_name);
        XFree(hint.res_class);
        return same;
    }
    char* name = nullptr;
    if (!XFetchName(display, window, &name) || name == nullptr) return false;
    const bool same = wanted == name;
    XFree(name);
    return same;
}

// Depth first: each child is tested before its own descendants, and the first match ends the walk.
// The starting window itself is not tested. A window that vanished before its query yields None,
// and the walk goes on with its siblings.
Window search(Display* display, Window under, const std::string& wanted, bool by_class) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count)) return None;
    Window found = None;
    for (unsigned i = 0; i < count && found == None; ++i) {
        if (has_property_text(display, children[i], wanted, by_class)) {
            found = children[i];
        } else {
            found = search(display, children[i], wanted, by_class);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace

bool start_virtual_display() {
    static std::once_flag once;
    static bool started = false;
    // A failure is remembered too, so later callers get false at once rather than another launch
    // attempt.
    std::call_once(once, [] { started = launch_server(); });
    return started;
}

int run_program(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // The array borrows the strings' own buffers, so `arguments` must outlive the spawn, as it
    // does here.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child;
    // Searches PATH and passes on the current environment, including the DISPLAY set at launch. A
    // program ended by a signal also gives -1, having no exit code.
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it runs at least once even with a zero timeout.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Other clients' windows come and go while an observer walks the window tree: one destroyed
// between XQueryTree and the query of its name gives BadWindow, and Xlib's default handler would
// end the test. A display number is taken again as soon as its server ends, so a stale client of
// another test can reach this test's server before the layer has set its own handler, which
// ignores such errors as well.
XObserver::XObserver() {
    static std::once_flag once;
    // The handler is shared by the whole process, so it is installed once, not for each observer.
    std::call_once(once, [] { XSetErrorHandler(ignore_protocol_error); });
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) throw std::runtime_error("no X display for the test");
}

XObserver::~XObserver() { XCloseDisplay(display_); }

Window XObserver::find_by_title(const std::string& title) {
    return search(display_, DefaultRootWindow(display_), title, false);
}

Window XObserver::find_by_class(const std::string& class_name) {
    return search(display_, DefaultRootWindow(display_), class_name, true);
}

Window XObserver::wait_for_title(const std::string& title) {
    Window found = None;
    wait_until([&] { return (found = find_by_title(title)) != None && is_viewable(found); });
    return found;
}

Window XObserver::wait_for_class(const std::string& class_name) {
    Window found = None;
    // Being found is not enough: a window exists before it is mapped, and input or pixel reads
    // need it on screen.
    wait_until([&] { return (found = find_by_class(class_name)) != None && is_viewable(found); });
    return found;
}

bool XObserver::is_viewable(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

std::string XObserver::title(Window window) {
    char* name = nullptr;
    if (!XFetchName(display_, window, &name) || name == nullptr) return "";
    std::string text = name;
    XFree(name);
    return text;
}

void XObserver::class_hint(Window window, std::string& instance, std::string& class_name) {
    // Cleared first so that the early return leaves no old text in the caller's strings.
    instance.clear();
    class_name.clear();
    XClassHint hint;
    if (!XGetClassHint(display_, window, &hint)) return;
    if (hint.res_name != nullptr) instance = hint.res_name;
    if (hint.res_class != nullptr) class_name = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
}

std::vector<long> XObserver::cardinals(Window window, const std::string& property) {
    std::vector<long> values;
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    const Atom name = XInternAtom(display_, property.c_str(), False);
    // The type and format are set only on Success, hence the order of the tests. A property of
    // another type is reported with its actual type and no data, so the result stays empty.
    if (XGetWindowProperty(display_, window, name, 0, 1L << 24, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &data) == Success &&
        type == XA_CARDINAL && format == 32) {
        // Xlib hands 32-bit values over as longs.
        const auto* numbers = reinterpret_cast<const long*>(data);
        values.assign(numbers, numbers + count);
    }
    if (data != nullptr) XFree(data);
    return values;
}

std::string XObserver::client_machine(Window window) {
    XTextProperty machine;
    if (!XGetWMClientMachine(display_, window, &machine) || machine.value == nullptr) return "";
    // The length comes from nitems, not from a terminating zero.
    std::string text(reinterpret_cast<const char*>(machine.value), machine.nitems);
    XFree(machine.value);
    return text;
}

void XObserver::geometry(Window window, int& x, int& y, int& width, int& height) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, window, &attributes);
    Window child;
    // The attributes hold a position relative to the parent, so the window's origin is translated
    // to root coordinates instead.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    width = attributes.width;
    height = attributes.height;
}

std::vector<Window> XObserver::children(Window window) {
    Window root, parent, *list = nullptr;
    unsigned count = 0;
    std::vector<Window> result;
    if (XQueryTree(display_, window, &root, &parent, &list, &count)) result.assign(list, list + count);
    if (list != nullptr) XFree(list);
    return result;
}

std::vector<uint32_t> XObserver::settled_pixels(Window window) {
    constexpr auto STEADY = std::chrono::milliseconds(250);
    int x, y, width, height;
    geometry(window, x, y, width, height);
    std::vector<uint32_t> shown;
    auto unchanged_since = std::chrono::steady_clock::now();
    // Any difference restarts the quarter second: a last change seen at 100 ms lets the wait end
    // at 350 ms at the earliest. If the pixels cannot be read, the look is empty, holds no black,
    // and so never settles.
    const bool settled = wait_until(
        [&] {
            std::vector<uint32_t> look = pixels(window, 0, 0, width, height);
            const auto now = std::chrono::steady_clock::now();
            if (look != shown) {
                shown = std::move(look);
                unchanged_since = now;
                return false;
            }
            return now - unchanged_since >= STEADY && std::find(shown.begin(), shown.end(), 0u) != shown.end();
        },
        std::chrono::seconds(10));
    return settled ? shown : std::vector<uint32_t>{};
}

std::vector<uint32_t> XObserver::pixels(Window window, int x, int y, int width, int height) {
    std::vector<uint32_t> result;
    XImage* image = XGetImage(display_, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return result;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            // Row by row, so the pixel at x, y of the area is at y * width + x: in a width of 512,
            // (20, 30) is at 15380. The mask drops bits above the 24 of colour.
            result.push_back(static_cast<uint32_t>(XGetPixel(image, column, row) & 0xFFFFFF));
        }
    }
    XDestroyImage(image);
    return result;
}

void XObserver::send_delete_window(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, which decides itself whether to close.
    XSendEvent(display_, window, False, NoEventMask, &event);
    // No reply is awaited, so without the flush the request could stay in Xlib's buffer.
    XFlush(display_);
}

// Returns once the request is sent, so a caller must wait for the new size to take effect.
void XObserver::resize(Window window, int width, int height) {
    XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(display_);
}

}  // namespace platform_test
