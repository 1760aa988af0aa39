// SPDX-License-Identifier: MIT
// Black text on an opaque white background, as a Windows device context draws it by default.
// Pango lays the text out and cairo draws it, in the face that fontconfig matches for a plain sans
// font: a character that the face lacks comes from another installed face that has it, Arabic
// letters are joined, and a right-to-left run reads right to left inside the left-to-right line,
// as Windows draws them. Without any font that fontconfig knows, the core font "fixed" draws the
// text's Latin-1 instead. Every call with x11::drawing_mutex() held.
#pragma once

#include <X11/Xlib.h>
#include <cairo.h>
#include <pango/pango.h>

#include <string>
#include <vector>

namespace x11 {

// The font of one connection.
class TextFont {
  public:
    explicit TextFont(Display* display);
    ~TextFont();
    TextFont(const TextFont&) = delete;
    TextFont& operator=(const TextFont&) = delete;

    // Height of a text line in pixels, and of its part above the baseline.
    int line_height() const { return ascent_ + descent_; }
    int ascent() const { return ascent_; }
    // Width in pixels of `length` bytes of UTF-8 text on one line, as draw_opaque_text draws it.
    int text_width(const char* text, int length) const;

  private:
    friend class TextBlock;
    friend class TextTarget;
    // A new layout of the text on one line, a line break drawn as a character, as TextOut draws it.
    PangoLayout* line_layout(const char* text, int length) const;

    Display* display_;
    PangoContext* context_ = nullptr;  // null when fontconfig has no font: the core font draws
    XFontStruct* core_font_ = nullptr;
    int ascent_ = 0;
    int descent_ = 0;
};

// Text of several lines, as a message box shows it: a line ends at each line break, and a line
// wider than the wrap width is broken between words (inside a word too long for a line).
class TextBlock {
  public:
    // A wrap width of 0 breaks lines at the line breaks alone. The core font breaks no other.
    TextBlock(const TextFont& font, const char* text, int wrap_width);
    ~TextBlock();
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;

    // Size in pixels: the widest line, and all lines.
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    friend class TextTarget;
    PangoLayout* layout_ = nullptr;
    std::vector<std::string> core_lines_;  // in Latin-1, for the core font
    int width_ = 0;
    int height_ = 0;
};

// Drawing into one window with a TextFont of the same connection. Cairo draws the text into a
// picture of the process, which goes to the window as an image: a connection that cairo has drawn
// text on keeps cairo's record of it alive after it closes (one for every message box).
class TextTarget {
  public:
    TextTarget(TextFont& font, Window window);
    ~TextTarget();
    TextTarget(const TextTarget&) = delete;
    TextTarget& operator=(const TextTarget&) = delete;

    // Draws `length` bytes of UTF-8 text whose line cell has its top left corner at x, y, over a
    // white box as wide as the text and as high as the line (higher where a character of a taller
    // face reaches past it). Nothing when no font could be opened.
    void draw_opaque_text(int x, int y, const char* text, int length);
    // Draws the block's text with its top left corner at x, y, over white.
    void draw_block(int x, int y, const TextBlock& block);

  private:
    // Draws the layout in black over a white picture that holds its cell of `width` by `height`
    // pixels at x, y in the window, and whatever of its characters reaches past the cell, with the
    // layout's top left corner `layout_top` pixels below the cell's top.
    void draw_layout(PangoLayout* layout, int x, int y, int width, int height, int layout_top);
    // Puts the picture into the window with its top left corner at x, y.
    void put_picture(cairo_surface_t* picture, int x, int y);

    TextFont& font_;
    Window window_;
    GC gc_ = nullptr;
};

}  // namespace x11
