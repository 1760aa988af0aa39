// SPDX-License-Identifier: MIT
// The message box: a window with the caption as its title, the text and an OK button, that
// returns IDOK however it is dismissed, also from inside the owner's WM_CREATE and with no window
// manager running (the test server has none).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "pango_reference.h"
#include "win32_api.h"
#include "x_test_display.h"

namespace {

using platform_test::Ink;
using platform_test::XObserver;

constexpr int IDOK = 1;
constexpr char CAPTION[] = "wtf";

enum class Dismissal { click_ok, press_enter, window_manager_close };

// Waits for the box, checks what it shows, and dismisses it as asked.
void check_and_dismiss(Dismissal dismissal) {
    XObserver observer;
    const Window box = observer.wait_for_title(CAPTION);
    ASSERT_NE(box, static_cast<Window>(None));
    const std::vector<Window> children = observer.children(box);
    ASSERT_EQ(children.size(), 1u);
    const Window button = children[0];
    EXPECT_EQ(observer.title(button), "OK");
    // A dock shows the box under the program that it belongs to.
    std::string instance, class_name;
    observer.class_hint(box, instance, class_name);
    EXPECT_EQ(class_name, "platform_tests");
    EXPECT_EQ(observer.cardinals(box, "_NET_WM_PID"), std::vector<long>{getpid()});
    int x, y, width, height, button_x, button_y, button_width, button_height;
    observer.geometry(box, x, y, width, height);
    observer.geometry(button, button_x, button_y, button_width, button_height);
    // The text stands above the button.
    EXPECT_TRUE(platform_test::wait_until([&] {
        const std::vector<uint32_t> text = observer.pixels(box, 0, 0, width, button_y - y);
        return std::any_of(text.begin(), text.end(), [](uint32_t pixel) { return pixel == 0; });
    }));
    switch (dismissal) {
        case Dismissal::click_ok:
            ASSERT_EQ(platform_test::run_program({"xdotool", "mousemove", "--window", std::to_string(button),
                                                  std::to_string(button_width / 2), std::to_string(button_height / 2),
                                                  "click", "1"}),
                      0);
            break;
        case Dismissal::press_enter:
            ASSERT_EQ(platform_test::run_program(
                          {"xdotool", "mousemove", "--window", std::to_string(box), "5", "5", "key", "Return"}),
                      0);
            break;
        case Dismissal::window_manager_close: observer.send_delete_window(box); break;
    }
    EXPECT_TRUE(platform_test::wait_until([&] { return observer.find_by_title(CAPTION) == None; }));
}

void PrintTo(Dismissal dismissal, std::ostream* out) { *out << static_cast<int>(dismissal); }

class MessageBox : public ::testing::TestWithParam<Dismissal> {
  protected:
    void SetUp() override {
        if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
    }
};

TEST_P(MessageBox, ShowsCaptionTextAndButtonAndReturnsOk) {
    auto result = std::async(std::launch::async, [] { return MessageBoxA(nullptr, "baddevid", CAPTION, MB_OK); });
    check_and_dismiss(GetParam());
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get(), IDOK);
}

INSTANTIATE_TEST_SUITE_P(Dismissals, MessageBox,
                         ::testing::Values(Dismissal::click_ok, Dismissal::press_enter,
                                           Dismissal::window_manager_close),
                         [](const ::testing::TestParamInfo<Dismissal>& info) {
                             switch (info.param) {
                                 case Dismissal::click_ok: return std::string("click_ok");
                                 case Dismissal::press_enter: return std::string("press_enter");
                                 case Dismissal::window_manager_close: break;
                             }
                             return std::string("window_manager_close");
                         });

// Each box has a connection of its own, opened and closed with it; those of a long session often
// come at an address that an earlier one had. Every box of a series looks like the first.
TEST(MessageBoxSeries, EveryBoxShowsItsTextLikeTheFirst) {
    if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
    constexpr int BOXES = 8;
    std::vector<std::vector<uint32_t>> shown;
    for (int i = 0; i < BOXES; ++i) {
        auto pixels = std::async(std::launch::async, [] {
            XObserver observer;
            const Window box = observer.wait_for_title(CAPTION);
            std::vector<uint32_t> settled;
            if (box != None) {
                settled = observer.settled_pixels(box);
                observer.send_delete_window(box);
                platform_test::wait_until([&] { return observer.find_by_title(CAPTION) == None; });
            }
            return settled;
        });
        EXPECT_EQ(MessageBoxA(nullptr, "Path does not exist.\nCheck the path and try again.", CAPTION, MB_OK), IDOK);
        shown.push_back(pixels.get());
        ASSERT_FALSE(shown.back().empty()) << "box " << i;
        EXPECT_EQ(shown.back(), shown.front()) << "box " << i;
    }
}

int box_result = 0;

LRESULT CALLBACK warning_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CREATE) {
        box_result = MessageBoxA(window, "usedup", CAPTION, MB_OK);
        return 1;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

TEST(MessageBoxInCreate, WorksWhileTheOwnerIsBeingCreated) {
    if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = warning_procedure;
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    window_class.lpszClassName = "box owner";
    ASSERT_NE(RegisterClassA(&window_class), 0);
    std::thread dismisser(check_and_dismiss, Dismissal::press_enter);
    const HWND window = CreateWindowExA(0, "box owner", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 512, 384,
                                        nullptr, nullptr, nullptr, nullptr);
    dismisser.join();
    EXPECT_NE(window, nullptr);
    EXPECT_EQ(box_result, IDOK);
    DefWindowProcA(window, WM_CLOSE, 0, 0);
}

// Over an owner that reaches past the screen's corner the box is centred as far as the screen lets
// it: all of it stays on the screen, as Windows keeps a box on its monitor.
TEST(MessageBoxPlacement, StaysOnTheScreenOverAnOwnerPartlyOffIt) {
    if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
    XObserver observer;
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int screen_width = DisplayWidth(display, DefaultScreen(display));
    const int screen_height = DisplayHeight(display, DefaultScreen(display));
    XCloseDisplay(display);
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.lpszClassName = "box owner off screen";
    ASSERT_NE(RegisterClassA(&window_class), 0);
    // Only its top left 100 by 100 pixels are on the screen.
    const HWND window =
        CreateWindowExA(0, "box owner off screen", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, screen_width - 100,
                        screen_height - 100, 512, 384, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    const Window owner = observer.wait_for_class("box owner off screen");
    ASSERT_NE(owner, static_cast<Window>(None));
    ASSERT_TRUE(platform_test::wait_until([&] { return observer.is_viewable(owner); }));

    auto result = std::async(std::launch::async, [window] { return MessageBoxA(window, "baddevid", CAPTION, MB_OK); });
    const Window box = observer.wait_for_title(CAPTION);
    ASSERT_NE(box, static_cast<Window>(None));
    int x, y, width, height;
    observer.geometry(box, x, y, width, height);
    observer.send_delete_window(box);
    EXPECT_EQ(result.get(), IDOK);
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + width, screen_width);
    EXPECT_LE(y + height, screen_height);
    DefWindowProcA(window, WM_CLOSE, 0, 0);
}

// A name of another script, as a file's name comes into a box.
struct ScriptName {
    const char* script;
    const char* text;
};

void PrintTo(const ScriptName& name, std::ostream* out) { *out << name.script; }

// What the box shows above its button, whose border the server draws around it.
Ink text_of(XObserver& observer, Window box) {
    constexpr int BUTTON_BORDER = 1;
    const std::vector<Window> children = observer.children(box);
    if (children.size() != 1) return Ink{};
    int x, y, width, height, button_x, button_y, button_width, button_height;
    observer.geometry(box, x, y, width, height);
    observer.geometry(children[0], button_x, button_y, button_width, button_height);
    const int above = button_y - BUTTON_BORDER - y;
    return platform_test::ink_of(observer.pixels(box, 0, 0, width, above), width, above);
}

class MessageBoxName : public ::testing::TestWithParam<ScriptName> {
  protected:
    void SetUp() override {
        if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
    }
};

// Each name is drawn as Pango draws it: characters that the first face lacks come from an
// installed face that has them, and Arabic is joined and reads from the right, as Windows draws
// it, where a face of single characters shows empty boxes or letters apart and left to right.
TEST_P(MessageBoxName, IsDrawnAsPangoDrawsIt) {
    const std::string text = GetParam().text;
    int unknown = 0;
    const Ink expected = platform_test::pango_ink(text, unknown);
    ASSERT_EQ(unknown, 0) << "no installed font has every character of " << text
                          << " (scripts/packages.txt installs the tests' fonts)";
    auto result =
        std::async(std::launch::async, [&text] { return MessageBoxA(nullptr, text.c_str(), CAPTION, MB_OK); });
    XObserver observer;
    const Window box = observer.wait_for_title(CAPTION);
    ASSERT_NE(box, static_cast<Window>(None));
    Ink shown;
    const bool same = platform_test::wait_until([&] {
        shown = text_of(observer, box);
        return shown == expected;
    });
    observer.send_delete_window(box);
    EXPECT_EQ(result.get(), IDOK);
    if (!same) {
        const std::string name = std::string("message_box_") + GetParam().script;
        platform_test::write_picture(shown, name + "_shown.pgm");
        platform_test::write_picture(expected, name + "_pango.pgm");
    }
    EXPECT_TRUE(same) << "the box shows " << shown.width << " by " << shown.height << " pixels of text, Pango draws "
                      << expected.width << " by " << expected.height << " (both in message_box_" << GetParam().script
                      << "_*.pgm)";
}

INSTANTIATE_TEST_SUITE_P(Scripts, MessageBoxName,
                         ::testing::Values(ScriptName{"cjk", "音乐模块 夏の歌.mod"},
                                           ScriptName{"arabic", "أغنية الصيف.mod"}),
                         [](const ::testing::TestParamInfo<ScriptName>& info) {
                             return std::string(info.param.script);
                         });

// A line too long for 5/8 of the screen's width is broken between words to fit it, as Windows
// sizes a box whose text is long: the box stays that narrow and grows in height instead.
TEST(MessageBoxWrapping, ALongLineBreaksAtFiveEighthsOfTheScreen) {
    if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
    std::string text = "Cannot open";
    for (int i = 0; i < 12; ++i) text += " /home/user/music/modules";
    auto result =
        std::async(std::launch::async, [&text] { return MessageBoxA(nullptr, text.c_str(), CAPTION, MB_OK); });
    XObserver observer;
    const Window box = observer.wait_for_title(CAPTION);
    ASSERT_NE(box, static_cast<Window>(None));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int screen_width = DisplayWidth(display, DefaultScreen(display));
    XCloseDisplay(display);
    Ink shown;
    // Three lines of text at least: each of 5/8 of the screen holds fewer than five of the folders.
    constexpr int LEAST_HEIGHT = 2 * 13 + 8;
    EXPECT_TRUE(platform_test::wait_until([&] {
        shown = text_of(observer, box);
        return shown.height >= LEAST_HEIGHT;
    })) << "the text is "
        << shown.height << " pixels high";
    int x, y, width, height;
    observer.geometry(box, x, y, width, height);
    observer.send_delete_window(box);
    EXPECT_EQ(result.get(), IDOK);
    EXPECT_LE(width, screen_width * 5 / 8);
}

}  // namespace
