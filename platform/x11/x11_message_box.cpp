// SPDX-License-Identifier: MIT
// The modal message box: a small window of its own connection with the text, the caption as its
// title and an OK button.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <memory>

#include "display.h"
#include "x11_display.h"
#include "x11_text.h"

namespace x11 {
namespace {

// Shows a blocking message box: display::run_message_box opens a connection, builds a
// MessageBoxWindow on it, and stays in its event loop until an event dismisses the box. The text
// is measured before any window exists, because its size decides the size and position of the box
// and the place of the button. Nothing is painted during construction; the drawing methods run
// only from handle(), in answer to Expose and button events. Work on fonts and text is done under
// drawing_mutex(), since the text code shares one font map across the process.
constexpr int MARGIN = 16;
constexpr int MIN_TEXT_WIDTH = 180;
constexpr int BUTTON_WIDTH = 80;
constexpr int BUTTON_HEIGHT = 26;

struct BoxLayout {
    std::unique_ptr<TextBlock> text;
    int width = 0;
    int height = 0;
    // Relative to the box, since the button is created as its child.
    int button_x = 0;
    int button_y = 0;
};

// As Windows sizes a message box: the text's lines as they are when the longest fits in 5/8 of
// the screen's width, else broken to fit the narrowest of 5/8, 3/4 and 7/8 of it that keeps the
// box on the screen (7/8 when none does).
BoxLayout lay_out(const TextFont& font, const char* text, int screen_width, int screen_height) {
    constexpr int WIDTH_EIGHTHS[] = {5, 6, 7};
    BoxLayout layout;
    for (const int eighths : WIDTH_EIGHTHS) {
        // On a screen 1920 wide the passes wrap at 1168, 1408 and 1648 pixels. On one 256 wide the
        // first would give 128, so the minimum of 180 applies.
        const int wrap_width = std::max(screen_width * eighths / 8 - 2 * MARGIN, MIN_TEXT_WIDTH);
        layout.text = std::make_unique<TextBlock>(font, text, wrap_width);
        // The box follows the measured text, not the wrap width: text of 300 by 40 gives a width
        // of 332, the button at 126, 72 and a height of 114.
        layout.width = std::max(layout.text->width(), MIN_TEXT_WIDTH) + 2 * MARGIN;
        layout.button_x = (layout.width - BUTTON_WIDTH) / 2;
        layout.button_y = MARGIN + layout.text->height() + MARGIN;
        layout.height = layout.button_y + BUTTON_HEIGHT + MARGIN;
        if (layout.height <= screen_height) break;
    }
    return layout;
}

// Top left corner that centres a box of this size over the owner when it is on the screen, else
// over the screen; the box is kept on the screen, also over an owner that reaches past its edge.
void place_box(Display* display, Window owner, const BoxLayout& layout, int& x, int& y) {
    const int screen = DefaultScreen(display);
    const int screen_width = DisplayWidth(display, screen);
    const int screen_height = DisplayHeight(display, screen);
    int area_x = 0, area_y = 0;
    int area_width = screen_width, area_height = screen_height;
    XWindowAttributes attributes;
    // An owner that is unmapped, or has an unmapped ancestor, is not viewable; the area then stays
    // the whole screen.
    if (owner != None && XGetWindowAttributes(display, owner, &attributes) && attributes.map_state == IsViewable) {
        Window child;
        // The attributes give a position relative to the owner's parent, which may be a window
        // manager's frame, so the origin is translated to root coordinates.
        XTranslateCoordinates(display, owner, RootWindow(display, screen), 0, 0, &area_x, &area_y, &child);
        area_width = attributes.width;
        area_height = attributes.height;
    }
    // A box 332 wide over an owner 400 wide at x 1800 would start at 1834; a 1920 screen limits
    // that to 1588. The max comes last so that a box larger than the screen starts at 0 and its
    // top left corner stays visible.
    x = std::max(0, std::min(area_x + (area_width - layout.width) / 2, screen_width - layout.width));
    y = std::max(0, std::min(area_y + (area_height - layout.height) / 2, screen_height - layout.height));
}

// Owns its windows, graphics context and text objects but only borrows the connection, which must
// stay open until the destructor has run.
class MessageBoxWindow {
  public:
    MessageBoxWindow(Display* display, Window owner, const char* text, const char* caption);
    ~MessageBoxWindow();
    // Handles events until the box is dismissed.
    void run();

  private:
    void draw_text();
    void draw_button();
    bool handle(XEvent& event);

    Display* display_;
    Atoms atoms_;
    std::unique_ptr<TextFont> font_;
    std::unique_ptr<TextTarget> box_text_;
    std::unique_ptr<TextTarget> button_text_;
    BoxLayout layout_;
    Window box_ = None;
    Window button_ = None;
    GC gc_ = nullptr;
    // Set by a left press on the button and cleared by the release; a release without it is
    // ignored, and the label is drawn shifted while it is set.
    bool button_pressed_ = false;
};

MessageBoxWindow::MessageBoxWindow(Display* display, Window owner, const char* text, const char* caption)
    : display_(display), atoms_(intern_atoms(display)) {
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    {
        std::lock_guard<std::mutex> drawing(drawing_mutex());
        font_ = std::make_unique<TextFont>(display);
        layout_ = lay_out(*font_, text, DisplayWidth(display, screen), DisplayHeight(display, screen));
    }
    int x = 0, y = 0;
    place_box(display, owner, layout_, x, y);

    XSetWindowAttributes attributes;
    attributes.background_pixel = WhitePixel(display, screen);
    // StructureNotifyMask brings the MapNotify on which handle() sets the focus.
    attributes.event_mask = ExposureMask | KeyPressMask | StructureNotifyMask;
    box_ =
        XCreateWindow(display, root, x, y, static_cast<unsigned>(layout_.width), static_cast<unsigned>(layout_.height),
                      0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    set_window_title(display, atoms_, box_, caption);
    identify_window(display, atoms_, box_, "MessageBox");
    // Asks for a ClientMessage on close; without it a window manager may cut the connection
    // instead.
    XSetWMProtocols(display, box_, &atoms_.wm_delete_window, 1);
    if (owner != None) XSetTransientForHint(display, box_, owner);
    const Atom window_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom dialog_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(display, box_, window_type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dialog_type), 1);
    XSizeHints size_hints{};
    // Equal minimum and maximum sizes keep the box from being resized, as the text is wrapped and
    // the button placed only once.
    size_hints.flags = USPosition | PMinSize | PMaxSize;
    size_hints.x = x;
    size_hints.y = y;
    size_hints.min_width = size_hints.max_width = layout_.width;
    size_hints.min_height = size_hints.max_height = layout_.height;
    XSetWMNormalHints(display, box_, &size_hints);
    XWMHints wm_hints{};
    wm_hints.flags = InputHint;
    wm_hints.input = True;
    XSetWMHints(display, box_, &wm_hints);

    attributes.border_pixel = BlackPixel(display, screen);
    // Key presses are not selected here, so those made with the pointer over the button propagate
    // to the box.
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask;
    button_ =
        XCreateWindow(display, box_, layout_.button_x, layout_.button_y, BUTTON_WIDTH, BUTTON_HEIGHT, 1, CopyFromParent,
                      InputOutput, CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    XStoreName(display, button_, "OK");
    gc_ = XCreateGC(display, button_, 0, nullptr);
    {
        std::lock_guard<std::mutex> drawing(drawing_mutex());
        // The targets need existing windows, hence a second locked section after the first one for
        // measuring.
        box_text_ = std::make_unique<TextTarget>(*font_, box_);
        button_text_ = std::make_unique<TextTarget>(*font_, button_);
    }
    XMapWindow(display, button_);
    XMapRaised(display, box_);
    XFlush(display);
}

MessageBoxWindow::~MessageBoxWindow() {
    {
        // The text objects go first, while the connection and the windows they draw into still
        // exist, and the targets go before the font they were built from.
        std::lock_guard<std::mutex> drawing(drawing_mutex());
        button_text_.reset();
        box_text_.reset();
        layout_.text.reset();
        font_.reset();
    }
    XFreeGC(display_, gc_);
    // Destroys the button too, as a child of the box.
    XDestroyWindow(display_, box_);
    XFlush(display_);
}

void MessageBoxWindow::draw_text() {
    std::lock_guard<std::mutex> drawing(drawing_mutex());
    box_text_->draw_block(MARGIN, MARGIN, *layout_.text);
}

void MessageBoxWindow::draw_button() {
    static const char LABEL[] = "OK";
    std::lock_guard<std::mutex> drawing(drawing_mutex());
    const int label_width = font_->text_width(LABEL, 2);
    const int shift = button_pressed_ ? 1 : 0;
    // The label moves by a pixel when pressed and its opaque background covers only its own cell,
    // so the old label has to be cleared first.
    XClearWindow(display_, button_);
    button_text_->draw_opaque_text((BUTTON_WIDTH - label_width) / 2 + shift,
                                   (BUTTON_HEIGHT - font_->line_height()) / 2 + shift, LABEL, 2);
    XSetForeground(display_, gc_, BlackPixel(display_, DefaultScreen(display_)));
    // X draws a rectangle one pixel larger than the given size: columns 2 to 77 of 80 and rows 2
    // to 23 of 26, leaving two pixels free on each side.
    XDrawRectangle(display_, button_, gc_, 2, 2, BUTTON_WIDTH - 5, BUTTON_HEIGHT - 5);
}

// Returns true when the event dismisses the box.
bool MessageBoxWindow::handle(XEvent& event) {
    switch (event.type) {
        case Expose:
            // The count is the number of Expose events still to follow for the window; waiting for
            // the last one avoids repeated full redraws.
            if (event.xexpose.count == 0) {
                if (event.xexpose.window == box_) draw_text();
                if (event.xexpose.window == button_) draw_button();
            }
            return false;
        case MapNotify:
            // Without a window manager nobody else gives the box the keyboard.
            if (event.xmap.window == box_) XSetInputFocus(display_, box_, RevertToParent, CurrentTime);
            return false;
        case KeyPress: {
            // Index 0 is the symbol without modifiers, so Shift or Caps Lock makes no difference.
            const KeySym key = XLookupKeysym(&event.xkey, 0);
            return key == XK_Return || key == XK_KP_Enter || key == XK_space || key == XK_Escape;
        }
        case ButtonPress:
            if (event.xbutton.window == button_ && event.xbutton.button == Button1) {
                button_pressed_ = true;
                draw_button();
            }
            return false;
        case ButtonRelease: {
            // The press grabs the pointer, so the release is reported to the button even when it
            // happens elsewhere. That lets a user cancel by dragging off: x from 0 to 79 and y
            // from 0 to 25 count as inside.
            if (event.xbutton.window != button_ || event.xbutton.button != Button1 || !button_pressed_) return false;
            button_pressed_ = false;
            draw_button();
            const bool inside = event.xbutton.x >= 0 && event.xbutton.x < BUTTON_WIDTH && event.xbutton.y >= 0 &&
                                event.xbutton.y < BUTTON_HEIGHT;
            return inside;
        }
        case ClientMessage:
            return event.xclient.message_type == atoms_.wm_protocols &&
                   static_cast<Atom>(event.xclient.data.l[0]) == atoms_.wm_delete_window;
        default: return false;
    }
}

void MessageBoxWindow::run() {
    for (;;) {
        XEvent event;
        // Sends pending requests and blocks until an event arrives.
        XNextEvent(display_, &event);
        if (handle(event)) return;
    }
}

}  // namespace
}  // namespace x11

// The box is dismissed by a click on its button, by Enter, Space or Escape in it, or by the window
// manager's close.
bool display::run_message_box(WindowId owner, const char* text, const char* caption) {
    Display* connection = x11::open_display();
    // False means that no box was shown.
    if (connection == nullptr) return false;
    {
        // The inner scope makes the destructor free the X resources before the connection closes.
        x11::MessageBoxWindow box(connection, x11::xwindow_of(owner), text, caption);
        box.run();
    }
    XCloseDisplay(connection);
    return true;
}
