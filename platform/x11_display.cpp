/*
 * Opens X connections and holds the one shared by the process together with the atoms interned on
 * it. Each open here passes through a one-time Xlib setup. shared_display() fills in the atoms
 * first and stores the connection pointer after them, so a thread that has seen a non-null pointer
 * can read shared_atoms() without a lock.
 */
#include "x11_display.h"

#include <X11/Xutil.h>

#include <atomic>
#include <string>

namespace x11 {
namespace {

// Protocol errors (a focus request on a window that is not viewable yet, a window that another
// client destroyed) must not end the program, which is what Xlib's default handler does.
int ignore_protocol_error(Display*, XErrorEvent*) { return 0; }

void prepare_xlib() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Comes before XOpenDisplay, because only connections opened after it get Xlib's internal
        // locks.
        XInitThreads();
        XSetErrorHandler(ignore_protocol_error);
    });
}

std::string latin1_to_utf8(const char* text) {
    std::string utf8;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p < 0x80) {
            utf8 += static_cast<char>(*p);
        } else {
            // Latin-1 codes equal their Unicode code points, so two bytes are enough: 0xE9 becomes
            // 0xC3 0xA9.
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

Display* shared_display() {
    static std::once_flag once;
    // Runs once even when the open fails: null is then kept and later calls do not try again.
    std::call_once(once, [] {
        Display* display = open_display();
        if (display != nullptr) shared_atom_values = intern_atoms(display);
        shared.store(display);
    });
    return shared.load();
}

Display* shared_display_if_open() { return shared.load(); }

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
    // Format 8 makes the length a count of bytes; the terminating zero is left out.
    XChangeProperty(display, window, atoms.net_wm_name, atoms.utf8_string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
}

}  // namespace x11
