// SPDX-License-Identifier: MIT
#include "pango_reference.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace platform_test {

constexpr uint32_t WHITE = 0xFFFFFF;

Ink ink_of(const std::vector<uint32_t>& pixels, int width, int height) {
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (pixels[static_cast<size_t>(y * width + x)] == WHITE) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    Ink ink;
    if (right < 0) return ink;
    ink.width = right - left + 1;
    ink.height = bottom - top + 1;
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) ink.pixels.push_back(pixels[static_cast<size_t>(y * width + x)]);
    }
    return ink;
}

Ink pango_ink(const std::string& text, int& unknown) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) throw std::runtime_error("no X display for the test");
    const int screen = DefaultScreen(display);
    constexpr int WIDTH = 1000;
    constexpr int HEIGHT = 100;
    const Pixmap pixmap = XCreatePixmap(display, RootWindow(display, screen), WIDTH, HEIGHT,
                                        static_cast<unsigned>(DefaultDepth(display, screen)));
    cairo_surface_t* surface =
        cairo_xlib_surface_create(display, pixmap, DefaultVisual(display, screen), WIDTH, HEIGHT);
    cairo_t* cairo = cairo_create(surface);
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_paint(cairo);

    PangoLayout* layout = pango_cairo_create_layout(cairo);
    pango_context_set_base_dir(pango_layout_get_context(layout), PANGO_DIRECTION_LTR);
    pango_layout_context_changed(layout);
    pango_layout_set_auto_dir(layout, FALSE);
    PangoFontDescription* face = pango_font_description_from_string("DejaVu Sans,sans-serif");
    pango_font_description_set_absolute_size(face, 13 * PANGO_SCALE);
    pango_layout_set_font_description(layout, face);
    pango_font_description_free(face);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    unknown = pango_layout_get_unknown_glyphs_count(layout);
    cairo_set_source_rgb(cairo, 0, 0, 0);
    cairo_move_to(cairo, 10, 10);
    pango_cairo_show_layout(cairo, layout);
    g_object_unref(layout);
    cairo_destroy(cairo);
    cairo_surface_flush(surface);

    std::vector<uint32_t> pixels;
    XImage* image = XGetImage(display, pixmap, 0, 0, WIDTH, HEIGHT, AllPlanes, ZPixmap);
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & WHITE));
    }
    XDestroyImage(image);
    // Cairo lets go of the connection before it closes.
    cairo_device_t* device = cairo_device_reference(cairo_surface_get_device(surface));
    cairo_surface_destroy(surface);
    cairo_device_finish(device);
    cairo_device_destroy(device);
    XFreePixmap(display, pixmap);
    XCloseDisplay(display);
    return ink_of(pixels, WIDTH, HEIGHT);
}

void write_picture(const Ink& ink, const std::string& path) {
    std::ofstream picture(path, std::ios::binary);
    picture << "P5\n" << ink.width << ' ' << ink.height << "\n255\n";
    for (const uint32_t pixel : ink.pixels) picture.put(static_cast<char>(pixel & 0xFF));
}

}  // namespace platform_test
