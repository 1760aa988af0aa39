// SPDX-License-Identifier: MIT
// The X windows behind the layer's windows: top-level windows of the shared connection, with the
// hints that make the window manager keep their place and size and ask before closing them, the
// program's name and icon for the desktop, and the drawing into them.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "display.h"
#include "x11_display.h"
#include "x11_text.h"

namespace x11 {
namespace {

// The windows that take drawing: from their creation until their destruction begins. Guarded,
// with everything in it, by drawing_mutex().
struct Drawing {
    std::unique_ptr<TextFont> font;  // of the shared connection, made with the first window
    std::unordered_map<Window, std::unique_ptr<TextTarget>> targets;  // null until a text is drawn
};

// Never destroyed: another thread may still draw while the process exits.
Drawing& drawing() {
    static Drawing* windows = new Drawing;
    return *windows;
}

struct PngReader {
    const display::Picture& picture;
    size_t at;
};

cairo_status_t read_png(void* closure, unsigned char* data, unsigned int length) {
    auto& reader = *static_cast<PngReader*>(closure);
    if (reader.picture.size - reader.at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader.picture.png + reader.at, length);
    reader.at += length;
    return CAIRO_STATUS_SUCCESS;
}

// Appends a picture as _NET_WM_ICON holds it: its width, its height, then its pixels row by row
// as 0xAARRGGBB, the colours not multiplied by the alpha as cairo keeps them. Nothing for a
// picture that is no PNG.
void append_icon_picture(std::vector<unsigned long>& property, const display::Picture& picture) {
    PngReader reader{picture, 0};
    cairo_surface_t* image = cairo_image_surface_create_from_png_stream(read_png, &reader);
    const cairo_format_t format = cairo_image_surface_get_format(image);
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS &&
        (format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24)) {
        const int width = cairo_image_surface_get_width(image);
        const int height = cairo_image_surface_get_height(image);
        const int stride = cairo_image_surface_get_stride(image);
        const unsigned char* rows = cairo_image_surface_get_data(image);
        property.push_back(static_cast<unsigned long>(width));
        property.push_back(static_cast<unsigned long>(height));
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(rows + static_cast<ptrdiff_t>(y) * stride);
            for (int x = 0; x < width; ++x) {
                const std::uint32_t pixel = row[x];
                const std::uint32_t alpha = format == CAIRO_FORMAT_RGB24 ? 0xFF : pixel >> 24;
                std::uint32_t straight = alpha << 24;
                for (const int shift : {16, 8, 0}) {
                    const std::uint32_t colour = pixel >> shift & 0xFF;
                    const std::uint32_t unmultiplied = alpha == 0 ? 0 : (colour * 0xFF + alpha / 2) / alpha;
                    straight |= std::min<std::uint32_t>(unmultiplied, 0xFF) << shift;
                }
                property.push_back(straight);
            }
        }
    }
    cairo_surface_destroy(image);
}

// The desktop's icon of the window, from the pictures of the program's icon.
void set_icon(Display* display, Window window, const display::Picture* pictures, size_t count) {
    std::vector<unsigned long> property;
    for (size_t i = 0; i < count; ++i) append_icon_picture(property, pictures[i]);
    if (property.empty()) return;
    // Format 32 properties are longs in Xlib, whatever their size.
    XChangeProperty(display, window, shared_atoms().net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(property.data()), static_cast<int>(property.size()));
}

}  // namespace
}  // namespace x11

using namespace x11;

display::WindowId display::create_window(const WindowLook& look) {
    Display* connection = shared_display();
    const int screen = DefaultScreen(connection);
    XSetWindowAttributes attributes;
    unsigned long mask = CWEventMask;
    attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | StructureNotifyMask;
    if (look.white_background) {
        // The server then clears exposed areas to white at once, before WM_PAINT erases them again.
        attributes.background_pixel = WhitePixel(connection, screen);
        mask |= CWBackPixel;
    }
    if (look.arrow_cursor) {
        static const Cursor arrow = XCreateFontCursor(connection, XC_left_ptr);
        attributes.cursor = arrow;
        mask |= CWCursor;
    }
    const Window window = XCreateWindow(connection, RootWindow(connection, screen), look.x, look.y, look.width,
                                        look.height, 0, CopyFromParent, InputOutput, CopyFromParent, mask, &attributes);
    set_window_title(connection, shared_atoms(), window, look.title);
    identify_window(connection, shared_atoms(), window, look.class_name);
    if (look.icon != nullptr) set_icon(connection, window, look.icon, look.icon_pictures);
    Atom delete_window = shared_atoms().wm_delete_window;
    XSetWMProtocols(connection, window, &delete_window, 1);
    // The position and size were asked for by the program, so the window manager keeps them.
    XSizeHints size_hints{};
    size_hints.flags = USPosition | USSize;
    size_hints.x = look.x;
    size_hints.y = look.y;
    size_hints.width = static_cast<int>(look.width);
    size_hints.height = static_cast<int>(look.height);
    XSetWMNormalHints(connection, window, &size_hints);
    XWMHints wm_hints{};
    wm_hints.flags = InputHint | StateHint;
    wm_hints.input = True;
    wm_hints.initial_state = NormalState;
    XSetWMHints(connection, window, &wm_hints);
    {
        std::lock_guard<std::mutex> lock(drawing_mutex());
        // The font is made here, on the thread that creates the window, rather than for the first
        // text: fontconfig reads its configuration and caches and the face is opened then, which
        // takes a tenth of a second or more, and the first text may come from a thread that cannot
        // wait so long, as the sound's completion handling, which refills a buffer already queued
        // again once it has drawn.
        if (drawing().font == nullptr) drawing().font = std::make_unique<TextFont>(connection);
        drawing().targets.emplace(window, nullptr);
    }
    return window_id_of(window);
}

void display::finish_window(WindowId window, bool mapped) {
    Display* connection = shared_display();
    if (mapped) XMapWindow(connection, xwindow_of(window));
    XFlush(connection);
}

bool display::show_window(WindowId window, bool mapped) {
    Display* connection = shared_display();
    XWindowAttributes attributes;
    const bool was_mapped =
        XGetWindowAttributes(connection, xwindow_of(window), &attributes) && attributes.map_state != IsUnmapped;
    if (mapped) {
        XMapWindow(connection, xwindow_of(window));
    } else {
        XUnmapWindow(connection, xwindow_of(window));
    }
    XFlush(connection);
    return was_mapped;
}

void display::hide_window(WindowId window) {
    Display* connection = shared_display();
    XUnmapWindow(connection, xwindow_of(window));
    XFlush(connection);
}

void display::destroy_window(WindowId window) {
    {
        std::lock_guard<std::mutex> lock(drawing_mutex());
        drawing().targets.erase(xwindow_of(window));
    }
    Display* connection = shared_display();
    XDestroyWindow(connection, xwindow_of(window));
    XFlush(connection);
}

bool display::draw_text(WindowId window, int x, int y, const char* text, int length) {
    Display* connection = shared_display();
    std::lock_guard<std::mutex> lock(drawing_mutex());
    Drawing& windows = drawing();
    const auto target = windows.targets.find(xwindow_of(window));
    if (target == windows.targets.end()) return false;
    if (target->second == nullptr) target->second = std::make_unique<TextTarget>(*windows.font, xwindow_of(window));
    target->second->draw_opaque_text(x, y, text, length);
    XFlush(connection);
    return true;
}

void display::clear_area(WindowId window, const Area& area) {
    Display* connection = shared_display();
    std::lock_guard<std::mutex> lock(drawing_mutex());
    if (drawing().targets.count(xwindow_of(window)) == 0) return;
    // The window's background is white.
    XClearArea(connection, xwindow_of(window), area.left, area.top, static_cast<unsigned>(area.right - area.left),
               static_cast<unsigned>(area.bottom - area.top), False);
    XFlush(connection);
}
