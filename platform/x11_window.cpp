/*
 * Creates, maps, unmaps and destroys top-level X windows. create_window() queues the creation and
 * the window manager properties while the window is unmapped, so the window manager finds them set
 * when finish_window() maps it. The other functions end by flushing, because Xlib otherwise holds
 * requests in its output buffer. shared_display() has to succeed before create_window(), which
 * uses the shared atoms.
 */
#include "x11_window.h"

#include <X11/Xutil.h>
#include <X11/cursorfont.h>

#include <string>

#include "x11_display.h"

namespace x11 {

Window create_window(Display* display, const WindowLook& look) {
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes;
    unsigned long mask = CWEventMask;
    // StructureNotifyMask brings the ConfigureNotify and DestroyNotify events that translate()
    // handles; ClientMessage needs no mask.
    attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | StructureNotifyMask;
    if (look.white_background) {
        // The server then clears exposed areas to white at once, before WM_PAINT erases them again.
        attributes.background_pixel = WhitePixel(display, screen);
        mask |= CWBackPixel;
    }
    if (look.arrow_cursor) {
        // Made once and reused by later windows, so the connection that made it has to stay open.
        static const Cursor arrow = XCreateFontCursor(display, XC_left_ptr);
        attributes.cursor = arrow;
        mask |= CWCursor;
    }
    const Window window = XCreateWindow(display, RootWindow(display, screen), look.x, look.y, look.width, look.height,
                                        0, CopyFromParent, InputOutput, CopyFromParent, mask, &attributes);
    set_window_title(display, shared_atoms(), window, look.title);
    std::string class_name = look.class_name;
    // XClassHint wants writable strings, hence the copy; Xlib copies them into the property, so
    // they may end with this function.
    XClassHint class_hint{class_name.data(), class_name.data()};
    XSetClassHint(display, window, &class_hint);
    Atom delete_window = shared_atoms().wm_delete_window;
    XSetWMProtocols(display, window, &delete_window, 1);
    // The position and size were asked for by the program, so the window manager keeps them.
    XSizeHints size_hints{};
    size_hints.flags = USPosition | USSize;
    size_hints.x = look.x;
    size_hints.y = look.y;
    size_hints.width = static_cast<int>(look.width);
    size_hints.height = static_cast<int>(look.height);
    XSetWMNormalHints(display, window, &size_hints);
    XWMHints wm_hints{};
    wm_hints.flags = InputHint | StateHint;
    wm_hints.input = True;
    wm_hints.initial_state = NormalState;
    XSetWMHints(display, window, &wm_hints);
    return window;
}

void finish_window(Display* display, Window window, bool mapped) {
    if (mapped) XMapWindow(display, window);
    XFlush(display);
}

bool show_window(Display* display, Window window, bool mapped) {
    XWindowAttributes attributes;
    // Asked before the map or unmap request, which would change the answer. A failed query counts
    // as not mapped, a window with an unmapped ancestor as mapped.
    const bool was_mapped = XGetWindowAttributes(display, window, &attributes) && attributes.map_state != IsUnmapped;
    if (mapped) {
        XMapWindow(display, window);
    } else {
        XUnmapWindow(display, window);
    }
    XFlush(display);
    return was_mapped;
}

void hide_window(Display* display, Window window) {
    XUnmapWindow(display, window);
    XFlush(display);
}

void destroy_window(Display* display, Window window) {
    XDestroyWindow(display, window);
    XFlush(display);
}

}  // namespace x11
