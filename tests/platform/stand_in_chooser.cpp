// SPDX-License-Identifier: MIT
// Stands in for the desktop's file chooser as far as its windows go: it makes top-level windows as
// a toolkit does, each named by its WM_NAME, and is cancelled (exit status 1) when the window
// manager closes "stand-in chooser". In the order made:
//   "stand-in chooser"          its main window, mapped before the others are made
//   "another program's window"  with the _NET_WM_PID of the program that started the chooser
//   "stand-in chooser's box"    transient for the main window, as a toolkit's own dialog is
//   "stand-in chooser's menu"   override-redirect, as menus and tooltips are
//   "stand-in chooser's dialog" transient for the program's leader window (WM_CLIENT_LEADER), as
//                               some toolkits make a parentless dialog when they show it
//   "stand-in chooser's panel"  transient for the root, as other toolkits make one; its
//                               _NET_WM_PID comes after it is made
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <initializer_list>

namespace {

Display* display;
Window root;
Atom net_wm_pid;

Window make_window(const char* title, bool override_redirect) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = override_redirect ? True : False;
    const Window window = XCreateWindow(display, root, 0, 0, 200, 100, 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect, &attributes);
    XStoreName(display, window, title);
    return window;
}

void set_process(Window window, pid_t process) {
    const unsigned long value = static_cast<unsigned long>(process);
    XChangeProperty(display, window, net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
}

}  // namespace

int main() {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) return 2;
    root = DefaultRootWindow(display);
    net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);

    const Window chooser = make_window("stand-in chooser", false);
    set_process(chooser, getpid());
    XSetWMProtocols(display, chooser, &delete_window, 1);
    XMapWindow(display, chooser);

    const Window other = make_window("another program's window", false);
    set_process(other, getppid());
    const Window box = make_window("stand-in chooser's box", false);
    XSetTransientForHint(display, box, chooser);
    set_process(box, getpid());
    const Window menu = make_window("stand-in chooser's menu", true);
    set_process(menu, getpid());
    const Window leader = make_window("", false);
    const Atom client_leader = XInternAtom(display, "WM_CLIENT_LEADER", False);
    const Window dialog = make_window("stand-in chooser's dialog", false);
    set_process(dialog, getpid());
    XChangeProperty(display, dialog, client_leader, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&leader), 1);
    // Set when it is shown, as such a toolkit does: after its _NET_WM_PID.
    XSetTransientForHint(display, dialog, leader);
    for (Window window : {other, box, menu, dialog}) XMapWindow(display, window);

    const Window panel = make_window("stand-in chooser's panel", false);
    XSetTransientForHint(display, panel, root);
    XSync(display, False);
    set_process(panel, getpid());
    XMapWindow(display, panel);
    XFlush(display);

    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == protocols &&
            static_cast<Atom>(event.xclient.data.l[0]) == delete_window) {
            return 1;
        }
    }
}
