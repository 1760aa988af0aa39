// SPDX-License-Identifier: MIT
// Black text on an opaque white background, as a Windows device context draws it by default:
// Xft with the face that fontconfig matches for a plain sans font, else the core font "fixed".
// Every call with x11::drawing_mutex() held.
#pragma once

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>

namespace x11 {

// The font and colours of one connection.
class TextFont {
  public:
    explicit TextFont(Display* display);
    ~TextFont();
    TextFont(const TextFont&) = delete;
    TextFont& operator=(const TextFont&) = delete;

    // Height of a text line in pixels, and of its part above the baseline.
    int line_height() const { return ascent_ + descent_; }
    int ascent() const { return ascent_; }
    // Advance width in pixels of `length` bytes of UTF-8 text.
    int text_width(const char* text, int length) const;
    bool uses_xft() const { return xft_font_ != nullptr; }

  private:
    friend class TextTarget;
    Display* display_;
    XftFont* xft_font_ = nullptr;
    XFontStruct* core_font_ = nullptr;
    XftColor black_{};
    XftColor white_{};
    bool colours_allocated_ = false;
    int ascent_ = 0;
    int descent_ = 0;
};

// Drawing into one window with a TextFont of the same connection.
class TextTarget {
  public:
    TextTarget(TextFont& font, Window window);
    ~TextTarget();
    TextTarget(const TextTarget&) = delete;
    TextTarget& operator=(const TextTarget&) = delete;

    // Draws `length` bytes of UTF-8 text whose line cell has its top left corner at x, y, over a
    // white box as wide as the text and as high as the line. Nothing when no font could be opened.
    void draw_opaque_text(int x, int y, const char* text, int length);

  private:
    TextFont& font_;
    Window window_;
    XftDraw* xft_draw_ = nullptr;
    GC gc_ = nullptr;
};

}  // namespace x11
