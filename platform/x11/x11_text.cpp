// SPDX-License-Identifier: MIT
#include "x11_text.h"

#include <cairo-xlib.h>
#include <pango/pangocairo.h>

#include <algorithm>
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
// The largest coordinate of X: a surface of a window this large clips nothing that the window shows.
constexpr int LARGEST_WINDOW = 32767;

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
    device_ = cairo_device_reference(cairo_surface_get_device(screen_surface));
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
    // Cairo lets go of what it keeps for the connection (its glyphs among them) while the
    // connection still works, not in the connection's closing.
    if (device_ != nullptr) {
        cairo_device_finish(device_);
        cairo_device_destroy(device_);
    }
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
    if (font.context_ != nullptr) {
        surface_ =
            cairo_xlib_surface_create(display, window, DefaultVisual(display, screen), LARGEST_WINDOW, LARGEST_WINDOW);
    } else if (font.core_font_ != nullptr) {
        XGCValues values;
        values.foreground = BlackPixel(display, screen);
        values.background = WhitePixel(display, screen);
        values.font = font.core_font_->fid;
        gc_ = XCreateGC(display, window, GCForeground | GCBackground | GCFont, &values);
    }
}

TextTarget::~TextTarget() {
    if (surface_ != nullptr) {
        cairo_surface_finish(surface_);
        cairo_surface_destroy(surface_);
    }
    if (gc_ != nullptr) XFreeGC(font_.display_, gc_);
}

void TextTarget::draw_opaque_text(int x, int y, const char* text, int length) {
    if (length <= 0) return;
    if (surface_ != nullptr) {
        PangoLayout* layout = font_.line_layout(text, length);
        cairo_t* cairo = cairo_create(surface_);
        cairo_set_source_rgb(cairo, 1, 1, 1);
        cairo_rectangle(cairo, x, y, logical_width(layout), font_.line_height());
        cairo_fill(cairo);
        // The baseline stays where the face puts it, also when a character of a taller face
        // (another script's) raises the line.
        cairo_set_source_rgb(cairo, 0, 0, 0);
        cairo_move_to(cairo, x, y + font_.ascent_ - PANGO_PIXELS(pango_layout_get_baseline(layout)));
        pango_cairo_show_layout(cairo, layout);
        cairo_destroy(cairo);
        g_object_unref(layout);
        cairo_surface_flush(surface_);
    } else if (gc_ != nullptr) {
        // An image string fills its cell with the background colour first.
        const std::string latin1 = latin1_of(text, static_cast<size_t>(length));
        XDrawImageString(font_.display_, window_, gc_, x, y + font_.ascent_, latin1.data(),
                         static_cast<int>(latin1.size()));
    }
}

void TextTarget::draw_block(int x, int y, const TextBlock& block) {
    if (surface_ != nullptr && block.layout_ != nullptr) {
        cairo_t* cairo = cairo_create(surface_);
        cairo_set_source_rgb(cairo, 0, 0, 0);
        cairo_move_to(cairo, x, y);
        pango_cairo_show_layout(cairo, block.layout_);
        cairo_destroy(cairo);
        cairo_surface_flush(surface_);
    } else if (gc_ != nullptr) {
        for (const std::string& line : block.core_lines_) {
            XDrawImageString(font_.display_, window_, gc_, x, y + font_.ascent_, line.data(),
                             static_cast<int>(line.size()));
            y += font_.line_height();
        }
    }
}

}  // namespace x11
