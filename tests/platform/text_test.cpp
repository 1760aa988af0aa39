// SPDX-License-Identifier: MIT
// Text output into the main window's client area as the completion thread does it: from another
// thread than the window's, black on an opaque white background, and gone again when the window
// is resized.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pango_reference.h"
#include "win32_api.h"
#include "window_thread.h"
#include "x_test_display.h"

namespace {

using platform_test::WindowThread;
using platform_test::XObserver;

constexpr char CLASS_NAME[] = "text test";
constexpr uint32_t WHITE = 0xFFFFFF;

bool is_dark(uint32_t pixel) { return (pixel >> 16) < 0x60 && ((pixel >> 8) & 0xFF) < 0x60 && (pixel & 0xFF) < 0x60; }

bool any_dark(const std::vector<uint32_t>& pixels) { return std::any_of(pixels.begin(), pixels.end(), is_dark); }

bool all_white(const std::vector<uint32_t>& pixels) {
    return !pixels.empty() && std::all_of(pixels.begin(), pixels.end(), [](uint32_t pixel) { return pixel == WHITE; });
}

// Draws as the completion handling does: a device context of its own for each drawing.
void draw(HWND window, int x, int y, const std::string& text) {
    const HDC context = GetDC(window);
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(TextOutA(context, x, y, text.c_str(), lstrlenA(text.c_str())));
    EXPECT_EQ(ReleaseDC(window, context), 1);
}

class WindowText : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
        window_ = std::make_unique<WindowThread>(CLASS_NAME, "text");
        observer_ = std::make_unique<XObserver>();
        xwindow_ = observer_->wait_for_class(CLASS_NAME);
        ASSERT_NE(xwindow_, static_cast<Window>(None));
        // The first exposure erases the window to white when its message loop gets to
        // it, which may be after a drawing made right after mapping: draw until a
        // drawing stays, as the player does at every buffer completion.
        ASSERT_TRUE(platform_test::wait_until([&] {
            draw(window_->window(), 300, 300, "x");
            return any_dark(area(300, 300, 20, 20));
        }));
    }
    void TearDown() override {
        observer_.reset();
        window_.reset();
    }
    std::vector<uint32_t> area(int x, int y, int width, int height) {
        return observer_->pixels(xwindow_, x, y, width, height);
    }
    // Makes `drawings` until `shown` holds. An exposure that the window's loop gets to late, as on
    // a busy machine, erases what was drawn before it, and the player draws its lines again at
    // every buffer completion: a drawing that is erased once is no fault.
    bool draw_until(const std::function<void()>& drawings, const std::function<bool()>& shown) {
        return platform_test::wait_until([&] {
            drawings();
            return shown();
        });
    }

    std::unique_ptr<WindowThread> window_;
    std::unique_ptr<XObserver> observer_;
    Window xwindow_ = None;
};

TEST_F(WindowText, FromAnotherThreadIsBlackOnWhite) {
    EXPECT_TRUE(draw_until([&] { draw(window_->window(), 10, 60, "ord=0   row=30    "); },
                           [&] { return any_dark(area(10, 60, 120, 20)); }));
    EXPECT_TRUE(all_white(area(10, 100, 200, 40)));
}

TEST_F(WindowText, IsDrawnOverWhateverWasThere) {
    // Digits are equally wide: a later line covers an earlier one of the same length exactly.
    const auto drawings = [&] {
        draw(window_->window(), 10, 60, "888888");
        draw(window_->window(), 10, 60, "111111");
        draw(window_->window(), 10, 120, "111111");
    };
    EXPECT_TRUE(draw_until(drawings, [&] {
        const std::vector<uint32_t> below = area(10, 120, 80, 20);
        return any_dark(below) && area(10, 60, 80, 20) == below;
    })) << "the line drawn over another differs from the same line drawn alone";
}

TEST_F(WindowText, ResizingErasesTheWholeClientArea) {
    const auto drawings = [&] {
        draw(window_->window(), 10, 10, " O ");
        draw(window_->window(), 10, 160, "If it crashes, just load something different :D ...");
    };
    ASSERT_TRUE(draw_until(drawings, [&] { return any_dark(area(0, 0, 400, 200)); }));
    observer_->resize(xwindow_, 600, 420);
    EXPECT_TRUE(platform_test::wait_until([&] { return all_white(area(0, 0, 600, 420)); }));
}

// The text is in the program's code page, UTF-8: the two bytes of a no-break space are one blank,
// as wide as a space, not two letters.
TEST_F(WindowText, IsReadAsUtf8) {
    const auto drawings = [&] {
        draw(window_->window(), 10, 60,
             "1\xC2\xA0"
             "1");
        draw(window_->window(), 10, 120, "1 1");
    };
    EXPECT_TRUE(draw_until(drawings, [&] {
        const std::vector<uint32_t> spaced = area(10, 120, 80, 20);
        return any_dark(spaced) && area(10, 60, 80, 20) == spaced;
    })) << "the line with a no-break space in UTF-8 differs from the same line with a space";
}

// A line with names of other scripts is drawn as Pango draws it: the characters that the first
// face lacks from an installed face that has them, Arabic joined and read from the right inside
// the left-to-right line.
TEST_F(WindowText, NamesOfOtherScriptsAreDrawnAsPangoDrawsThem) {
    const std::string line = "1: 音乐模块 夏の歌.mod  2: أغنية الصيف.mod";
    int unknown = 0;
    const platform_test::Ink expected = platform_test::pango_ink(line, unknown);
    ASSERT_EQ(unknown, 0) << "no installed font has every character of the line (scripts/packages.txt installs the "
                             "tests' fonts)";
    platform_test::Ink shown;
    const bool same = draw_until([&] { draw(window_->window(), 10, 60, line); },
                                 [&] {
                                     shown = platform_test::ink_of(area(0, 40, 500, 60), 500, 60);
                                     return shown == expected;
                                 });
    if (!same) {
        platform_test::write_picture(shown, "window_text_shown.pgm");
        platform_test::write_picture(expected, "window_text_pango.pgm");
    }
    EXPECT_TRUE(same) << "the window shows " << shown.width << " by " << shown.height << " pixels of text, Pango draws "
                      << expected.width << " by " << expected.height << " (both in window_text_*.pgm)";
}

TEST_F(WindowText, DrawingIntoADestroyedWindowFails) {
    const HWND window = window_->window();
    const HDC context = GetDC(window);
    ASSERT_NE(context, nullptr);
    observer_->send_delete_window(xwindow_);
    ASSERT_TRUE(window_->wait_for_exit());
    EXPECT_FALSE(TextOutA(context, 10, 10, "late", 4));
    EXPECT_EQ(ReleaseDC(window, context), 1);
    EXPECT_EQ(GetDC(window), nullptr);
}

// Without any font that fontconfig knows, the core font "fixed" draws the text. Fontconfig is
// set up once per process, so this runs in a fresh one.
TEST(WindowTextFallback, CoreFontDrawsWhenFontconfigHasNoFonts) {
    if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A configuration whose only font folder is empty (with none, fontconfig takes its defaults).
            char folder[] = "/tmp/platform_fonts_XXXXXX";
            if (mkdtemp(folder) == nullptr) std::exit(2);
            const std::string config = std::string(folder) + "/fonts.conf";
            std::ofstream(config) << "<?xml version=\"1.0\"?><fontconfig><dir>" << folder << "</dir><cachedir>"
                                  << folder << "</cachedir></fontconfig>\n";
            setenv("FONTCONFIG_FILE", config.c_str(), 1);
            bool drawn = false;
            {
                WindowThread window(CLASS_NAME, "fallback");
                XObserver observer;
                const Window xwindow = observer.wait_for_class(CLASS_NAME);
                // Drawn again until it stays: the first exposure may erase a drawing made
                // right after mapping.
                drawn = platform_test::wait_until([&] {
                    draw(window.window(), 10, 10, "numchannels=8");
                    return any_dark(observer.pixels(xwindow, 10, 10, 100, 20));
                });
            }
            std::filesystem::remove_all(folder);
            std::exit(drawn ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
