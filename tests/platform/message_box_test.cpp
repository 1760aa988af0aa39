// SPDX-License-Identifier: MIT
// The message box: a window with the caption as its title, the text and an OK button, that
// returns IDOK however it is dismissed, also from inside the owner's WM_CREATE and with no window
// manager running (the test server has none).
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "win32_api.h"
#include "x_test_display.h"

namespace {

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

}  // namespace
