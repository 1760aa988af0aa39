// SPDX-License-Identifier: MIT
#include "x11_text.h"

#include <cairo-xlib.h>
#include <pango/pangocairo.h>

#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utf8.h"

namespace x11 {
namespace {

// About the height of the system font of a Windows device context; fontconfig substitutes the
// closest face it has when the first is missing, and each character that a face lacks comes
// from the next face that has it.
constexpr const char* FONT_FAMILIES = "DejaVu Sans,sans-serif";
constexpr int FONT_PIXELS = 13;
constexpr const char* CORE_FONT_NAME = "fixed";

// One font map for the process, so that the faces and their glyphs are loaded once for every
// connection. Pango's default map is one per thread, and the layer draws from several.
PangoFontMap* font_map() {
    static PangoFontMap* map = pango_cairo_font_map_new();
    return map;
}

// The text as well-formed UTF-8, which is all that Pango takes: a byte that starts no
// well-formed sequence, and a zero byte, stand for U+FFFD.
std::string well_formed(const char* text, int length) {
    std::string formed;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t count = length > 0 ? static_cast<size_t>(length) : 0;
    for (size_t at = 0; at < count;) {
        size_t used;
        const char32_t character = utf8::decode(bytes + at, count - at, used);
        utf8::append(formed, character != 0 ? character : utf8::REPLACEMENT_CHARACTER);
        at += used;
    }
    return formed;
}

// The characters in the core font's Latin-1, '?' for those it does not have.
std::string latin1_of(const char* text, size_t length) {
    std::string latin1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t at = 0; at < length;) {
        size_t used;
        const char32_t character = utf8::decode(bytes + at, length - at, used);
        latin1 += character <= 0xFF ? static_cast<char>(character) : '?';
        at += used;
    }
    return latin1;
}

// The lines of the text, split at each line break ("\r\n", "\n" or "\r").
std::vector<std::string> lines_of(const char* text) {
    std::vector<std::string> lines(1);
    for (const char* p = text; *p != 0; ++p) {
        if (*p == '\r' || *p == '\n') {
            if (*p == '\r' && p[1] == '\n') ++p;
            lines.emplace_back();
        } else {
            lines.back() += *p;
        }
    }
    return lines;
}

// A layout of the context whose paragraphs all run left to right, as Windows reads text that
// asks for no right-to-left reading order.
PangoLayout* new_layout(PangoContext* context, const std::string& text) {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_auto_dir(layout, FALSE);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    return layout;
}

// One bit field of a pixel value: an 8-bit colour scaled to the field's mask.
unsigned long field_of(unsigned colour, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = __builtin_ctzl(mask);
    const unsigned long largest = mask >> shift;
    return (colour * largest + 127) / 255 << shift;
}

// The screen's pixel value of a colour 0xRRGGBB: by the visual's masks on a true-colour screen,
// else black or white, whichever is nearer.
unsigned long pixel_of(Display* display, Visual* visual, std::uint32_t colour) {
    const unsigned red = colour >> 16 & 0xFF, green = colour >> 8 & 0xFF, blue = colour & 0xFF;
    if (visual->c_class == TrueColor) {
        return field_of(red, visual->red_mask) | field_of(green, visual->green_mask) |
               field_of(blue, visual->blue_mask);
    }
    const int screen = DefaultScreen(display);
    return red + green + blue >= 3 * 128 ? WhitePixel(display, screen) : BlackPixel(display, screen);
}

int logical_width(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    return logical.width;
}

}  // namespace

TextFont::TextFont(Display* display) : display_(display) {
    const int screen = DefaultScreen(display);
    PangoContext* context = pango_font_map_create_context(font_map());
    PangoFontDescription* description = pango_font_description_from_string(FONT_FAMILIES);
    pango_font_description_set_absolute_size(description, FONT_PIXELS * PANGO_SCALE);
    pango_context_set_font_description(context, description);
    pango_context_set_base_dir(context, PANGO_DIRECTION_LTR);
    // The screen's antialiasing and hinting, as the desktop sets them (Xft resources): the same
    // for the text's measuring as for its drawing into any window of the screen.
    cairo_surface_t* screen_surface =
        cairo_xlib_surface_create(display, RootWindow(display, screen), DefaultVisual(display, screen), 1, 1);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_surface_get_font_options(screen_surface, options);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    cairo_surface_destroy(screen_surface);

    PangoFont* font = pango_context_load_font(context, description);
    pango_font_description_free(description);
    if (font != nullptr) {
        PangoFontMetrics* metrics = pango_font_get_metrics(font, nullptr);
        ascent_ = PANGO_PIXELS(pango_font_metrics_get_ascent(metrics));
        descent_ = PANGO_PIXELS(pango_font_metrics_get_descent(metrics));
        pango_font_metrics_unref(metrics);
        g_object_unref(font);
        context_ = context;
        return;
    }
    g_object_unref(context);
    core_font_ = XLoadQueryFont(display, CORE_FONT_NAME);
    if (core_font_ != nullptr) {
        ascent_ = core_font_->ascent;
        descent_ = core_font_->descent;
    }
}

TextFont::~TextFont() {
    if (context_ != nullptr) g_object_unref(context_);
    if (core_font_ != nullptr) XFreeFont(display_, core_font_);
}

PangoLayout* TextFont::line_layout(const char* text, int length) const {
    PangoLayout* layout = new_layout(context_, well_formed(text, length));
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    return layout;
}

int TextFont::text_width(const char* text, int length) const {
    if (length <= 0) return 0;
    if (context_ != nullptr) {
        PangoLayout* layout = line_layout(text, length);
        const int width = logical_width(layout);
        g_object_unref(layout);
        return width;
    }
    if (core_font_ != nullptr) {
        const std::string latin1 = latin1_of(text, static_cast<size_t>(length));
        return XTextWidth(core_font_, latin1.data(), static_cast<int>(latin1.size()));
    }
    return 0;
}

TextBlock::TextBlock(const TextFont& font, const char* text, int wrap_width) {
    if (font.context_ != nullptr) {
        layout_ = new_layout(font.context_, well_formed(text, static_cast<int>(std::char_traits<char>::length(text))));
        if (wrap_width > 0) {
            pango_layout_set_width(layout_, wrap_width * PANGO_SCALE);
            pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
        }
        PangoRectangle logical;
        pango_layout_get_pixel_extents(layout_, nullptr, &logical);
        width_ = logical.width;
        height_ = logical.height;
        return;
    }
    for (const std::string& line : lines_of(text)) {
        core_lines_.push_back(latin1_of(line.data(), line.size()));
        width_ = std::max(width_, font.text_width(line.data(), static_cast<int>(line.size())));
    }
    height_ = static_cast<int>(core_lines_.size()) * font.line_height();
}

TextBlock::~TextBlock() {
    if (layout_ != nullptr) g_object_unref(layout_);
}

TextTarget::TextTarget(TextFont& font, Window window) : font_(font), window_(window) {
    Display* display = font.display_;
    const int screen = DefaultScreen(display);
    XGCValues values;
    values.foreground = BlackPixel(display, screen);
    values.background = WhitePixel(display, screen);
    unsigned long mask = GCForeground | GCBackground;
    if (font.core_font_ != nullptr) {
        values.font = font.core_font_->fid;
        mask |= GCFont;
    }
    gc_ = XCreateGC(display, window, mask, &values);
}

TextTarget::~TextTarget() { XFreeGC(font_.display_, gc_); }

void TextTarget::draw_opaque_text(int x, int y, const char* text, int length) {
    if (length <= 0) return;
    if (font_.context_ != nullptr) {
        PangoLayout* layout = font_.line_layout(text, length);
        // The baseline stays where the face puts it, also when a character of a taller face
        // (another script's) raises the line.
        const int layout_top = font_.ascent_ - PANGO_PIXELS(pango_layout_get_baseline(layout));
        draw_layout(layout, x, y, logical_width(layout), font_.line_height(), layout_top);
        g_object_unref(layout);
    } else if (font_.core_font_ != nullptr) {
        // An image string fills its cell with the background colour first.
        const std::string latin1 = latin1_of(text, static_cast<size_t>(length));
        XDrawImageString(font_.display_, window_, gc_, x, y + font_.ascent_, latin1.data(),
                         static_cast<int>(latin1.size()));
    }
}

void TextTarget::draw_block(int x, int y, const TextBlock& block) {
    if (block.layout_ != nullptr) {
        draw_layout(block.layout_, x, y, block.width_, block.height_, 0);
    } else if (font_.core_font_ != nullptr) {
        for (const std::string& line : block.core_lines_) {
            XDrawImageString(font_.display_, window_, gc_, x, y + font_.ascent_, line.data(),
                             static_cast<int>(line.size()));
            y += font_.line_height();
        }
    }
}

void TextTarget::draw_layout(PangoLayout* layout, int x, int y, int width, int height, int layout_top) {
    PangoRectangle ink;
    pango_layout_get_pixel_extents(layout, &ink, nullptr);
    const int left = std::min(0, ink.x);
    const int top = std::min(0, layout_top + ink.y);
    const int right = std::max(width, ink.x + ink.width);
    const int bottom = std::max(height, layout_top + ink.y + ink.height);
    if (right <= left || bottom <= top) return;
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, right - left, bottom - top);
    cairo_t* cairo = cairo_create(picture);
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_paint(cairo);
    cairo_set_source_rgb(cairo, 0, 0, 0);
    cairo_move_to(cairo, -left, layout_top - top);
    pango_cairo_show_layout(cairo, layout);
    cairo_destroy(cairo);
    put_picture(picture, x + left, y + top);
    cairo_surface_destroy(picture);
}

void TextTarget::put_picture(cairo_surface_t* picture, int x, int y) {
    cairo_surface_flush(picture);
    Display* display = font_.display_;
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int width = cairo_image_surface_get_width(picture);
    const int height = cairo_image_surface_get_height(picture);
    XImage* image = XCreateImage(display, visual, static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                                 nullptr, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (image == nullptr) return;
    image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * height));
    if (image->data == nullptr) {
        XDestroyImage(image);
        return;
    }
    const unsigned char* rows = cairo_image_surface_get_data(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    for (int row = 0; row < height; ++row) {
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(rows + static_cast<ptrdiff_t>(row) * stride);
        for (int column = 0; column < width; ++column) {
            XPutPixel(image, column, row, pixel_of(display, visual, pixels[column]));
        }
    }
    XPutImage(display, window_, gc_, image, 0, 0, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XDestroyImage(image);  // frees the pixels too
}

}  // namespace x11
