// SPDX-License-Identifier: MIT
// The windows of a program that runs a dialog for one of the layer's windows, made that window's
// own: a connection of its own watches the top-level windows being made while the program runs,
// and those whose _NET_WM_PID is the program's process become transient for the owner and modal.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <unordered_set>

#include "display.h"
#include "x11_display.h"

namespace {

// _NET_WM_STATE's request to add a state, from a normal application.
constexpr long NET_WM_STATE_ADD = 1;
constexpr long SOURCE_APPLICATION = 1;

}  // namespace

struct display::DialogWindows::Watch {
    Display* connection = nullptr;
    Window owner = None;
    Window root = None;
    long process = 0;
    Atom net_wm_pid = None;
    Atom wm_client_leader = None;
    Atom net_wm_state = None;
    Atom net_wm_state_modal = None;
    std::unordered_set<Window> unnamed;  // top-level windows without a _NET_WM_PID yet
    std::unordered_set<Window> owned;    // the program's windows, now the owner's

    // The one 32-bit item of the window's property of this type; 0 without one.
    unsigned long property_item(Window window, Atom property, Atom type) const {
        Atom found_type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        unsigned long item = 0;
        if (XGetWindowProperty(connection, window, property, 0, 1, False, type, &found_type, &format, &items,
                               &remaining, &data) == Success &&
            found_type == type && format == 32 && items == 1) {
            // Xlib hands 32-bit items over as longs.
            item = *reinterpret_cast<unsigned long*>(data);
        }
        if (data != nullptr) XFree(data);
        return item;
    }

    // The process that made the window, as its _NET_WM_PID says; 0 when it says none.
    long process_of(Window window) const { return static_cast<long>(property_item(window, net_wm_pid, XA_CARDINAL)); }

    // The window's WM_CLIENT_LEADER, the window that stands for its program; None without one.
    Window leader_of(Window window) const { return property_item(window, wm_client_leader, XA_WINDOW); }

    // Makes the window transient for the owner unless the program made it transient for another
    // window of its own. A window transient for the root or for its program's leader is transient
    // for none in particular: toolkits give that to a dialog without a parent. Server grabbed, so
    // that the program's own setting cannot come between the check and the change. Returns
    // whether the window is now the owner's.
    bool take_window(Window window) {
        XGrabServer(connection);
        Window current = None;
        const bool has_owner = XGetTransientForHint(connection, window, &current) != 0;
        const bool free = !has_owner || current == None || current == root || current == leader_of(window);
        if (free) XSetTransientForHint(connection, window, owner);
        XUngrabServer(connection);
        XFlush(connection);
        return free || current == owner;
    }

    // Asks the window manager to make the mapped window modal. A toolkit sets _NET_WM_STATE
    // itself when it maps a window, so the state is asked for once it is mapped, as a client
    // changes the state of a mapped window.
    void make_modal(Window window) {
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = window;
        request.xclient.message_type = net_wm_state;
        request.xclient.format = 32;
        request.xclient.data.l[0] = NET_WM_STATE_ADD;
        request.xclient.data.l[1] = static_cast<long>(net_wm_state_modal);
        request.xclient.data.l[3] = SOURCE_APPLICATION;
        XSendEvent(connection, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
        XFlush(connection);
    }

    bool is_mapped(Window window) const {
        XWindowAttributes attributes;
        return XGetWindowAttributes(connection, window, &attributes) != 0 && attributes.map_state != IsUnmapped;
    }

    // A top-level window whose process may be known now.
    void consider(Window window) {
        const long made_by = process_of(window);
        if (made_by == 0) {
            unnamed.insert(window);
            return;
        }
        unnamed.erase(window);
        if (made_by != process) {
            // Another program's window: none of its events matter.
            XSelectInput(connection, window, NoEventMask);
            return;
        }
        if (!take_window(window)) return;
        owned.insert(window);
        if (is_mapped(window)) make_modal(window);
    }

    void handle(const XEvent& event) {
        switch (event.type) {
            case CreateNotify: {
                const XCreateWindowEvent& created = event.xcreatewindow;
                // Menus and tooltips, which no window manager handles, stay as they are.
                if (created.parent != root || created.override_redirect) return;
                // Watched first, then read: a name given in between comes as an event.
                XSelectInput(connection, created.window, PropertyChangeMask | StructureNotifyMask);
                consider(created.window);
                return;
            }
            case PropertyNotify: {
                const XPropertyEvent& changed = event.xproperty;
                if (changed.atom == net_wm_pid && unnamed.count(changed.window) != 0) {
                    consider(changed.window);
                } else if (changed.atom == XA_WM_TRANSIENT_FOR && owned.count(changed.window) != 0) {
                    // The program set its own, as some toolkits do when they map a dialog.
                    if (!take_window(changed.window)) owned.erase(changed.window);
                }
                return;
            }
            case MapNotify:
                // Once: the root's report of the same map, without a window manager, is left out.
                if (event.xmap.event == event.xmap.window && owned.count(event.xmap.window) != 0) {
                    make_modal(event.xmap.window);
                }
                return;
            case DestroyNotify:
                unnamed.erase(event.xdestroywindow.window);
                owned.erase(event.xdestroywindow.window);
                return;
            default: return;
        }
    }
};

display::DialogWindows::DialogWindows(WindowId owner) {
    if (owner == NO_WINDOW) return;
    Display* connection = x11::open_display();
    if (connection == nullptr) return;
    watch_ = std::make_unique<Watch>();
    watch_->connection = connection;
    watch_->owner = x11::xwindow_of(owner);
    watch_->root = DefaultRootWindow(connection);
    watch_->net_wm_pid = XInternAtom(connection, "_NET_WM_PID", False);
    watch_->wm_client_leader = XInternAtom(connection, "WM_CLIENT_LEADER", False);
    watch_->net_wm_state = XInternAtom(connection, "_NET_WM_STATE", False);
    watch_->net_wm_state_modal = XInternAtom(connection, "_NET_WM_STATE_MODAL", False);
    XSelectInput(connection, watch_->root, SubstructureNotifyMask);
    // The server takes the selection before the program can make its first window.
    XSync(connection, False);
}

display::DialogWindows::~DialogWindows() {
    if (watch_ != nullptr) XCloseDisplay(watch_->connection);
}

void display::DialogWindows::set_process(long process) {
    if (watch_ != nullptr) watch_->process = process;
}

int display::DialogWindows::fd() const { return watch_ != nullptr ? ConnectionNumber(watch_->connection) : -1; }

void display::DialogWindows::handle_events() {
    if (watch_ == nullptr || watch_->process == 0) return;
    while (XPending(watch_->connection) > 0) {
        XEvent event;
        XNextEvent(watch_->connection, &event);
        watch_->handle(event);
    }
}
