// SPDX-License-Identifier: MIT
#include "pango_reference.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace platform_test {

// Serves both as the background value that counts as no ink and as the mask that drops the unused
// top byte of an RGB24 pixel, so masked background pixels compare equal to it.
constexpr uint32_t WHITE = 0xFFFFFF;

// Crops a row-major picture to the bounding box of its non-white pixels. Ink in columns 10 to 14
// gives a width of 14 - 10 + 1 = 5.
Ink ink_of(const std::vector<uint32_t>& pixels, int width, int height) {
    // The box starts inside out, so the first ink pixel sets all four edges, and right stays -1 if
    // there is none.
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

// Throws before setting unknown if no display can be opened.
Ink pango_ink(const std::string& text, int& unknown) {
    // The display's antialiasing and hinting.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) throw std::runtime_error("no X display for the test");
    const int screen = DefaultScreen(display);
    cairo_surface_t* screen_surface =
        cairo_xlib_surface_create(display, RootWindow(display, screen), DefaultVisual(display, screen), 1, 1);
    cairo_font_options_t* options = cairo_font_options_create();
    // Copies the settings into options, so the surface and display can be closed before drawing
    // starts.
    cairo_surface_get_font_options(screen_surface, options);
    cairo_surface_destroy(screen_surface);
    XCloseDisplay(display);

    constexpr int WIDTH = 1000;
    constexpr int HEIGHT = 100;
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, WIDTH, HEIGHT);
    cairo_t* cairo = cairo_create(picture);
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_paint(cairo);
    PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_base_dir(context, PANGO_DIRECTION_LTR);
    PangoFontDescription* face = pango_font_description_from_string("DejaVu Sans,sans-serif");
    // An absolute size is in device units, so the text is 13 pixels high whatever the resolution.
    pango_font_description_set_absolute_size(face, 13 * PANGO_SCALE);
    pango_context_set_font_description(context, face);
    pango_font_description_free(face);
    PangoLayout* layout = pango_layout_new(context);
    // Without this, Pango would take the direction from the text and could override the
    // left-to-right base set above.
    pango_layout_set_auto_dir(layout, FALSE);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    unknown = pango_layout_get_unknown_glyphs_count(layout);
    cairo_set_source_rgb(cairo, 0, 0, 0);
    // The margin keeps ink that reaches left of or above the origin inside the picture.
    cairo_move_to(cairo, 10, 10);
    pango_cairo_show_layout(cairo, layout);
    g_object_unref(layout);
    g_object_unref(context);
    cairo_destroy(cairo);
    // Pending drawing must reach memory before the pixels are read directly.
    cairo_surface_flush(picture);

    std::vector<uint32_t> pixels;
    const unsigned char* rows = cairo_image_surface_get_data(picture);
    for (int y = 0; y < HEIGHT; ++y) {
        // The stride counts bytes and may include padding, so the offset is applied before the
        // cast.
        const auto* row = reinterpret_cast<const uint32_t*>(rows + y * cairo_image_surface_get_stride(picture));
        for (int x = 0; x < WIDTH; ++x) pixels.push_back(row[x] & WHITE);
    }
    cairo_surface_destroy(picture);
    return ink_of(pixels, WIDTH, HEIGHT);
}

void write_picture(const Ink& ink, const std::string& path) {
    std::ofstream picture(path, std::ios::binary);
    picture << "P5\n" << ink.width << ' ' << ink.height << "\n255\n";
    // Keeps only the low byte, blue, as the grey level: 0x3366CC is written as 0xCC.
    for (const uint32_t pixel : ink.pixels) picture.put(static_cast<char>(pixel & 0xFF));
}

}  // namespace platform_test
