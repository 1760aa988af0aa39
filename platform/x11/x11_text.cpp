// SPDX-License-Identifier: MIT
#include "x11_text.h"

#include <string>

#include "utf8.h"

namespace x11 {
namespace {

// About the height of the system font of a Windows device context; fontconfig substitutes the
// closest face it has when this one is missing.
constexpr const char* XFT_FONT_NAME = "DejaVu Sans,sans-serif:pixelsize=13";
constexpr const char* CORE_FONT_NAME = "fixed";

// The characters of `length` bytes of UTF-8 text.
std::u32string characters_of(const char* text, int length) {
    std::u32string characters;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t count = length > 0 ? static_cast<size_t>(length) : 0;
    for (size_t at = 0; at < count;) {
        size_t used;
        characters += utf8::decode(bytes + at, count - at, used);
        at += used;
    }
    return characters;
}

// The characters in the core font's Latin-1, '?' for those it does not have.
std::string latin1_of(const std::u32string& characters) {
    std::string latin1;
    for (const char32_t character : characters) latin1 += character <= 0xFF ? static_cast<char>(character) : '?';
    return latin1;
}

const FcChar32* xft_characters(const std::u32string& characters) {
    static_assert(sizeof(FcChar32) == sizeof(char32_t));
    return reinterpret_cast<const FcChar32*>(characters.data());
}

}  // namespace

TextFont::TextFont(Display* display) : display_(display) {
    const int screen = DefaultScreen(display);
    // A closed font is freed at once, while the connection and its Render record are alive. Kept
    // in Xft's cache, it would be freed by Xft's hook when the connection closes, after Render's
    // hook has dropped the connection's record: Render then makes the record anew and keeps it,
    // and the next connection at the same address (the next message box) uses it, stale, which
    // ends in garbled requests, a wait for a reply that never comes, or an abort in Xlib.
    if (FcPattern* defaults = FcPatternCreate()) {
        FcPatternAddInteger(defaults, XFT_MAX_UNREF_FONTS, 0);
        XftDefaultSet(display, defaults);  // takes the pattern
    }
    xft_font_ = XftFontOpenName(display, screen, XFT_FONT_NAME);
    if (xft_font_ != nullptr) {
        Visual* visual = DefaultVisual(display, screen);
        Colormap colormap = DefaultColormap(display, screen);
        colours_allocated_ = XftColorAllocName(display, visual, colormap, "black", &black_) &&
                             XftColorAllocName(display, visual, colormap, "white", &white_);
        ascent_ = xft_font_->ascent;
        descent_ = xft_font_->descent;
        return;
    }
    core_font_ = XLoadQueryFont(display, CORE_FONT_NAME);
    if (core_font_ != nullptr) {
        ascent_ = core_font_->ascent;
        descent_ = core_font_->descent;
    }
}

TextFont::~TextFont() {
    const int screen = DefaultScreen(display_);
    if (colours_allocated_) {
        XftColorFree(display_, DefaultVisual(display_, screen), DefaultColormap(display_, screen), &black_);
        XftColorFree(display_, DefaultVisual(display_, screen), DefaultColormap(display_, screen), &white_);
    }
    if (xft_font_ != nullptr) XftFontClose(display_, xft_font_);
    if (core_font_ != nullptr) XFreeFont(display_, core_font_);
}

int TextFont::text_width(const char* text, int length) const {
    if (length <= 0) return 0;
    const std::u32string characters = characters_of(text, length);
    if (xft_font_ != nullptr) {
        XGlyphInfo extents;
        XftTextExtents32(display_, xft_font_, xft_characters(characters), static_cast<int>(characters.size()),
                         &extents);
        return extents.xOff;
    }
    if (core_font_ != nullptr) {
        const std::string latin1 = latin1_of(characters);
        return XTextWidth(core_font_, latin1.data(), static_cast<int>(latin1.size()));
    }
    return 0;
}

TextTarget::TextTarget(TextFont& font, Window window) : font_(font), window_(window) {
    Display* display = font.display_;
    const int screen = DefaultScreen(display);
    if (font.xft_font_ != nullptr) {
        xft_draw_ = XftDrawCreate(display, window, DefaultVisual(display, screen), DefaultColormap(display, screen));
    } else if (font.core_font_ != nullptr) {
        XGCValues values;
        values.foreground = BlackPixel(display, screen);
        values.background = WhitePixel(display, screen);
        values.font = font.core_font_->fid;
        gc_ = XCreateGC(display, window, GCForeground | GCBackground | GCFont, &values);
    }
}

TextTarget::~TextTarget() {
    if (xft_draw_ != nullptr) XftDrawDestroy(xft_draw_);
    if (gc_ != nullptr) XFreeGC(font_.display_, gc_);
}

void TextTarget::draw_opaque_text(int x, int y, const char* text, int length) {
    if (length <= 0) return;
    const int baseline = y + font_.ascent_;
    const std::u32string characters = characters_of(text, length);
    if (xft_draw_ != nullptr) {
        const int width = font_.text_width(text, length);
        XftDrawRect(xft_draw_, &font_.white_, x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(font_.line_height()));
        XftDrawString32(xft_draw_, &font_.black_, font_.xft_font_, x, baseline, xft_characters(characters),
                        static_cast<int>(characters.size()));
    } else if (gc_ != nullptr) {
        // An image string fills its cell with the background colour first.
        const std::string latin1 = latin1_of(characters);
        XDrawImageString(font_.display_, window_, gc_, x, baseline, latin1.data(), static_cast<int>(latin1.size()));
    }
}

}  // namespace x11
