// SPDX-License-Identifier: MIT
#include "x11_display.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "shutdown_hooks.h"
#include "utf8.h"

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

// The title's UTF-8 as well-formed UTF-8 for _NET_WM_NAME, and in Latin-1 for WM_NAME, whose type
// STRING is that ('?' for a character outside it).
void title_texts(const char* title, std::string& utf8_title, std::string& latin1_title) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(title);
    const size_t count = std::strlen(title);
    for (size_t at = 0; at < count;) {
        size_t used;
        const char32_t character = utf8::decode(bytes + at, count - at, used);
        at += used;
        utf8::append(utf8_title, character);
        latin1_title += character <= 0xFF ? static_cast<char>(character) : '?';
    }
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
    atoms.net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    atoms.net_wm_icon = XInternAtom(display, "_NET_WM_ICON", False);
    return atoms;
}

std::mutex& drawing_mutex() {
    static std::mutex mutex;
    return mutex;
}

void set_window_title(Display* display, const Atoms& atoms, Window window, const char* title) {
    std::string utf8_title, latin1_title;
    title_texts(title, utf8_title, latin1_title);
    XStoreName(display, window, latin1_title.c_str());
    XChangeProperty(display, window, atoms.net_wm_name, atoms.utf8_string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8_title.data()), static_cast<int>(utf8_title.size()));
}

void identify_window(Display* display, const Atoms& atoms, Window window, const char* instance) {
    // The name the program was started by, without its folder: the name of its launcher's command.
    std::string program = program_invocation_short_name;
    std::string instance_name = instance;
    XClassHint class_hint{instance_name.data(), program.data()};
    XSetClassHint(display, window, &class_hint);
    // A process number names a process only together with its machine.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        char* hosts[] = {host};
        XTextProperty machine;
        if (XStringListToTextProperty(hosts, 1, &machine)) {
            XSetWMClientMachine(display, window, &machine);
            XFree(machine.value);
        }
        const long process = getpid();
        XChangeProperty(display, window, atoms.net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&process), 1);
    }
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
