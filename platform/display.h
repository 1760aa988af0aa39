// SPDX-License-Identifier: MIT
// The display back end: what the layer's windows, device contexts, message boxes and dialogs
// need of a window system, and all that user, gdi and comdlg know of it. The back end is one
// folder that the build picks (x11/, for the X server); it includes nothing of the layer's
// Windows side and calls nothing of it. Its windows are the client areas of the layer's windows,
// on one connection that they all share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace display {

// A window of the back end; NO_WINDOW is none.
enum class WindowId : std::uintptr_t {};
constexpr WindowId NO_WINDOW{};

// A rectangle in a window's coordinates; empty when it has no width or no height.
struct Area {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
};

// Opens the shared connection on the first call; false when there is no display, which the
// first call reports in a line on standard error. A connection that breaks later runs the
// shutdown hooks and ends the process with status 1 and a line on standard error.
bool open();

// The descriptor to poll for POLLIN while waiting for the shared connection's events; -1 while
// no connection has been opened.
int connection_fd();

// A picture in PNG, held in memory.
struct Picture {
    const unsigned char* png;
    std::size_t size;
};

// What a new window is made with. The title is UTF-8 text, the program's code page, as every text
// of the back end is; a byte that starts no well-formed sequence stands for U+FFFD.
struct WindowLook {
    const char* class_name;  // the Windows class's name: the window's instance of the program
    const char* title;
    int x;
    int y;
    unsigned width;
    unsigned height;
    bool white_background;  // exposed areas are cleared to white at once
    bool arrow_cursor;
    // The icon that the desktop shows for the window, in pictures of the sizes it may show, each
    // square; none when null.
    const Picture* icon;
    std::size_t icon_pictures;
};

// Creates an unmapped top-level window of the shared connection (open() returned true), names
// it, tells the desktop which program and process it belongs to, sets the window manager's hints
// and takes drawing; sends nothing yet (finish_window does).
WindowId create_window(const WindowLook& look);

// Maps the new window when `mapped` and sends its creation.
void finish_window(WindowId window, bool mapped);

// Maps or unmaps the window and sends that; returns whether it was mapped before.
bool show_window(WindowId window, bool mapped);

// Unmaps the window and sends that: it is going away.
void hide_window(WindowId window);

// Ends drawing into the window, on every thread, then frees it and sends that.
void destroy_window(WindowId window);

// Draws `length` bytes of text in black, over a white box as high as a line and as wide
// as the text, whose top left corner is at x, y, and sends it. False when the window is being
// destroyed, or was, and takes no drawing any more. Any thread may draw.
bool draw_text(WindowId window, int x, int y, const char* text, int length);

// Clears the area of the window to its background (white, for a window made with
// white_background) and sends that; nothing once the window is being destroyed.
void clear_area(WindowId window, const Area& area);

// The keys and buttons held when an input event came.
struct Modifiers {
    bool shift;
    bool control;
    bool alt;
    bool left_button;
    bool middle_button;
    bool right_button;
};

struct PressedKey {
    unsigned virtual_key;  // Windows' code of the key, never 0: keys without one are not reported
    unsigned scan_code;    // the keyboard's code of the key's place
    bool repeat;           // the key was down already: the keyboard repeats it
    Modifiers held;
    int root_x;  // the pointer, on the screen
    int root_y;
};

enum class Button { left, middle, right };

struct PressedButton {
    Button button;
    Modifiers held;  // before this press
    int x;           // the pointer, in the window
    int y;
    int root_x;  // and on the screen
    int root_y;
};

// What becomes of the shared connection's events. read_events calls these on the thread that
// reads, holding the back end's reading lock: they may take locks of their own, and a thread that
// holds one of those never calls read_events or drop_pending_input. An event of a window that
// the caller does not know (any more) is its to ignore.
class Events {
  public:
    virtual void key_pressed(WindowId window, const PressedKey& key) = 0;
    virtual void button_pressed(WindowId window, const PressedButton& button) = 0;
    // The window manager's close: the close button, Alt+F4, the window menu.
    virtual void close_requested(WindowId window) = 0;
    // The area needs painting again.
    virtual void exposed(WindowId window, const Area& area) = 0;
    // The window is now `width` by `height` pixels.
    virtual void resized(WindowId window, int width, int height) = 0;
    // Another client destroyed the window. Not to be destroyed here: the connection is busy
    // until read_events returns.
    virtual void lost(WindowId window) = 0;

  protected:
    ~Events() = default;
};

// Reads every event the shared connection has and hands each to `events`; returns how many
// there were. One thread at a time reads; another that calls meanwhile waits.
int read_events(Events& events);

// Drops the key and button presses and the window manager's close requests that reached
// `window` and were not read yet, after a round trip that lets every such event arrive.
void drop_pending_input(WindowId window);

// Shows a modal box with the text, the caption as its title and an OK button, on a connection
// of its own, centred over `owner` (NO_WINDOW for none) when that is on the screen, and waits
// until it is dismissed. False when no display could be opened.
bool run_message_box(WindowId owner, const char* text, const char* caption);

// The windows of a program that runs a modal dialog for `owner` (a file chooser), owned by it as a
// dialog of the process would be: each top-level window that the program's process makes is kept
// above the owner and placed over it (WM_TRANSIENT_FOR), and is modal for it, unless the program
// made it another window's own. Made before the program starts, so that none of its windows is
// missed; on a connection of its own. Nothing is watched without an owner or a display.
class DialogWindows {
  public:
    explicit DialogWindows(WindowId owner);
    ~DialogWindows();
    DialogWindows(const DialogWindows&) = delete;
    DialogWindows& operator=(const DialogWindows&) = delete;

    // The process whose windows become the owner's, once it is started.
    void set_process(long process);
    // The descriptor to poll for POLLIN while the program runs; -1 when nothing is watched.
    int fd() const;
    // Handles every event that came, also those read already: to be called before each poll.
    void handle_events();

  private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

}  // namespace display
