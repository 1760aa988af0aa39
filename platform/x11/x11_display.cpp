// SPDX-License-Identifier: MIT
#include "x11_display.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "shutdown_hooks.h"

namespace x11 {
namespace {

// Protocol errors (a focus request on a window that is not viewable yet, a window that another
// client destroyed) must not end the program, which is what Xlib's default handler does.
int ignore_protocol_error(Display*, XErrorEvent*) { return 0; }

// A connection broke: the server ended, or it closed this client (xkill, a force quit). Xlib
// would call exit() once this returns, and exit() runs the static destructors while the program's
// other threads still run (a joinable std::thread among them ends the process with an abort). So
// the process ends here, on whichever thread found the break: the shutdown hooks run (the sound
// stops, the devices are closed), the console output is flushed, and _exit leaves with status 1.
int end_on_lost_connection(Display* display) {
    static std::atomic_flag ending = ATOMIC_FLAG_INIT;
    if (ending.test_and_set()) {
        // Another thread found the break as well and is ending the process.
        for (;;) pause();
    }
    std::fprintf(stderr, "Lost the connection to the X display \"%s\".\n", DisplayString(display));
    process::run_shutdown_hooks();
    std::fflush(stdout);
    _exit(1);
}

void prepare_xlib() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(ignore_protocol_error);
        XSetIOErrorHandler(end_on_lost_connection);
    });
}

void report_no_display() {
    const char* name = XDisplayName(nullptr);
    if (name[0] == 0) {
        std::fprintf(stderr, "Cannot open an X display: DISPLAY is not set.\n");
    } else {
        std::fprintf(stderr, "Cannot open the X display \"%s\".\n", name);
    }
}

std::string latin1_to_utf8(const char* text) {
    std::string utf8;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p < 0x80) {
            utf8 += static_cast<char>(*p);
        } else {
            utf8 += static_cast<char>(0xC0 | (*p >> 6));
            utf8 += static_cast<char>(0x80 | (*p & 0x3F));
        }
    }
    return utf8;
}

std::atomic<Display*> shared{nullptr};
Atoms shared_atom_values{};

}  // namespace

Display* open_display() {
    prepare_xlib();
    return XOpenDisplay(nullptr);
}

Display* shared_display() { return shared.load(); }

const Atoms& shared_atoms() { return shared_atom_values; }

Atoms intern_atoms(Display* display) {
    Atoms atoms;
    atoms.wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    atoms.wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    atoms.net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    atoms.utf8_string = XInternAtom(display, "UTF8_STRING", False);
    return atoms;
}

std::mutex& drawing_mutex() {
    static std::mutex mutex;
    return mutex;
}

void set_window_title(Display* display, const Atoms& atoms, Window window, const char* title) {
    XStoreName(display, window, title);
    const std::string utf8 = latin1_to_utf8(title);
    XChangeProperty(display, window, atoms.net_wm_name, atoms.utf8_string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
}

}  // namespace x11

bool display::open() {
    static std::once_flag once;
    std::call_once(once, [] {
        Display* connection = x11::open_display();
        if (connection == nullptr) {
            x11::report_no_display();
            return;
        }
        x11::shared_atom_values = x11::intern_atoms(connection);
        // Auto-repeat then comes as key presses alone, without a release before each, so that a
        // press of a key already down is a repeat.
        XkbSetDetectableAutoRepeat(connection, True, nullptr);
        x11::shared.store(connection);
    });
    return x11::shared.load() != nullptr;
}

int display::connection_fd() {
    Display* connection = x11::shared_display();
    return connection != nullptr ? ConnectionNumber(connection) : -1;
}
