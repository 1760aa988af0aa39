// SPDX-License-Identifier: MIT
// The main window as the X server and the user see it: its class, title and place, keys and
// buttons arriving as Windows messages, and the window manager's close.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "win32_api.h"
#include "window_thread.h"
#include "x_test_display.h"

namespace {

using platform_test::LoggedMessage;
using platform_test::WindowThread;
using platform_test::XObserver;

constexpr char CLASS_NAME[] = "wave out test";
constexpr char TITLE[] = "Player window";
constexpr LPARAM PREVIOUSLY_DOWN = LPARAM{1} << 30;

class MainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
        window_ = std::make_unique<WindowThread>(CLASS_NAME, TITLE);
        ASSERT_NE(window_->window(), nullptr);
        observer_ = std::make_unique<XObserver>();
        xwindow_ = observer_->wait_for_class(CLASS_NAME);
        ASSERT_NE(xwindow_, static_cast<Window>(None));
        // Without a window manager the keyboard follows the pointer.
        ASSERT_EQ(
            platform_test::run_program({"xdotool", "mousemove", "--window", std::to_string(xwindow_), "50", "50"}), 0);
    }
    void TearDown() override {
        observer_.reset();
        window_.reset();
    }
    void type(const std::vector<std::string>& keys) {
        std::vector<std::string> command{"xdotool", "key", "--delay", "20"};
        command.insert(command.end(), keys.begin(), keys.end());
        ASSERT_EQ(platform_test::run_program(command), 0);
    }
    // The messages logged from `first` on.
    std::vector<LoggedMessage> since(size_t first) {
        const std::vector<LoggedMessage> all = window_->messages();
        return std::vector<LoggedMessage>(all.begin() + static_cast<long>(std::min(first, all.size())), all.end());
    }
    // Waits for the key message among those logged from `first` on.
    bool wait_for_key(size_t first, UINT message, WPARAM key) {
        return platform_test::wait_until([&] {
            for (const LoggedMessage& logged : since(first)) {
                if (logged.message == message && logged.wparam == key) return true;
            }
            return false;
        });
    }

    std::unique_ptr<WindowThread> window_;
    std::unique_ptr<XObserver> observer_;
    Window xwindow_ = None;
};

TEST_F(MainWindow, HasItsClassTitleAndPlace) {
    EXPECT_EQ(observer_->title(xwindow_), TITLE);
    int x, y, width, height;
    observer_->geometry(xwindow_, x, y, width, height);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(width, 512);
    EXPECT_EQ(height, 384);
}

// The desktop ties the window to the program's launcher by WM_CLASS's class, the program's file
// name (which the launcher gives as StartupWMClass), and to its process by _NET_WM_PID on
// WM_CLIENT_MACHINE, so that a dock shows it under the launcher and can end it. The Windows class
// is the instance.
TEST_F(MainWindow, TellsTheDesktopItsProgramAndProcess) {
    std::string instance, class_name;
    observer_->class_hint(xwindow_, instance, class_name);
    EXPECT_EQ(instance, CLASS_NAME);
    EXPECT_EQ(class_name, "platform_tests");
    EXPECT_EQ(observer_->cardinals(xwindow_, "_NET_WM_PID"), std::vector<long>{getpid()});
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(observer_->client_machine(xwindow_), host);
}

// The title is in the program's code page, UTF-8: the window manager's _NET_WM_NAME has it as it
// is, WM_NAME in Latin-1 with '?' for a letter outside it, and a byte that starts no UTF-8 letter
// is U+FFFD in the one, '?' in the other.
TEST(MainWindowTitle, IsReadAsUtf8) {
    if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
    const WindowThread window("utf-8 title",
                              "Gr\xC3\xB6\xC3\x9F"
                              "e \xD0\x96 \xFF");
    XObserver observer;
    const Window xwindow = observer.wait_for_class("utf-8 title");
    ASSERT_NE(xwindow, static_cast<Window>(None));
    EXPECT_EQ(observer.title(xwindow),
              "Gr\xF6\xDF"
              "e ? ?");
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* value = nullptr;
    ASSERT_EQ(XGetWindowProperty(display, xwindow, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                                 XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &left, &value),
              Success);
    const std::string net_wm_name = value != nullptr ? std::string(reinterpret_cast<char*>(value), count) : "";
    if (value != nullptr) XFree(value);
    XCloseDisplay(display);
    EXPECT_EQ(net_wm_name,
              "Gr\xC3\xB6\xC3\x9F"
              "e \xD0\x96 \xEF\xBF\xBD");
}

struct KeyCase {
    const char* name;
    std::vector<std::string> keys;
    UINT message;
    WPARAM virtual_key;
};

void PrintTo(const KeyCase& key_case, std::ostream* out) { *out << key_case.name; }

class MainWindowKeys : public MainWindow, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MainWindowKeys, ArriveAsVirtualKeyCodes) {
    const size_t first = window_->messages().size();
    type(GetParam().keys);
    EXPECT_TRUE(wait_for_key(first, GetParam().message, GetParam().virtual_key));
    // Whatever the case or modifier, the letter never arrives as its lower-case character code.
    for (const LoggedMessage& logged : since(first)) EXPECT_FALSE(logged.wparam >= 'a' && logged.wparam <= 'z');
    if (GetParam().message == WM_SYSKEYDOWN) {
        for (const LoggedMessage& logged : since(first)) EXPECT_NE(logged.message, static_cast<UINT>(WM_KEYDOWN));
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, MainWindowKeys,
                         ::testing::Values(KeyCase{"lower_case", {"a"}, WM_KEYDOWN, 'A'},
                                           KeyCase{"shift", {"shift+l"}, WM_KEYDOWN, 'L'},
                                           KeyCase{"caps_lock", {"Caps_Lock", "y", "Caps_Lock"}, WM_KEYDOWN, 'Y'},
                                           KeyCase{"left_arrow", {"Left"}, WM_KEYDOWN, VK_LEFT},
                                           KeyCase{"alt", {"alt+a"}, WM_SYSKEYDOWN, 'A'}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(MainWindow, EveryAutoRepeatIsOneMoreKeyDown) {
    const size_t first = window_->messages().size();
    // The test server repeats after 150 ms, every 30 ms.
    ASSERT_EQ(platform_test::run_program({"xdotool", "keydown", "k", "sleep", "0.5", "keyup", "k"}), 0);
    ASSERT_TRUE(wait_for_key(first, WM_KEYDOWN, 'K'));
    std::vector<LPARAM> presses;
    for (const LoggedMessage& logged : since(first)) {
        if (logged.message == WM_KEYDOWN && logged.wparam == 'K') presses.push_back(logged.lparam);
    }
    ASSERT_GE(presses.size(), 3u);
    EXPECT_EQ(presses.front() & PREVIOUSLY_DOWN, 0);
    for (size_t i = 1; i < presses.size(); ++i) EXPECT_NE(presses[i] & PREVIOUSLY_DOWN, 0) << "repeat " << i;
}

TEST_F(MainWindow, ButtonsOneAndThreeArriveWithTheirPosition) {
    const size_t first = window_->messages().size();
    ASSERT_EQ(platform_test::run_program({"xdotool", "mousemove", "--window", std::to_string(xwindow_), "20", "30",
                                          "click", "1", "click", "3"}),
              0);
    ASSERT_TRUE(window_->wait_for([](const LoggedMessage& logged) { return logged.message == WM_RBUTTONDOWN; }));
    std::vector<LoggedMessage> buttons;
    for (const LoggedMessage& logged : since(first)) {
        if (logged.message == WM_LBUTTONDOWN || logged.message == WM_RBUTTONDOWN) buttons.push_back(logged);
    }
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].message, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(buttons[1].message, static_cast<UINT>(WM_RBUTTONDOWN));
    for (const LoggedMessage& button : buttons) {
        EXPECT_EQ(button.lparam & 0xFFFF, 20);
        EXPECT_EQ((button.lparam >> 16) & 0xFFFF, 30);
    }
}

class MainWindowClose : public MainWindow, public ::testing::WithParamInterface<const char*> {};

// The window manager's close (here sent as a window manager sends it) and Alt+F4 with no window
// manager to take it both come as WM_SYSCOMMAND with SC_CLOSE; the default handling then closes
// and destroys the window, and the WM_DESTROY handler's quit message ends the loop.
TEST_P(MainWindowClose, ArrivesAsSystemCloseAndEndsTheLoop) {
    const size_t first = window_->messages().size();
    if (std::string(GetParam()) == "window_manager") {
        observer_->send_delete_window(xwindow_);
    } else {
        type({"alt+F4"});
    }
    ASSERT_TRUE(window_->wait_for_exit());
    EXPECT_EQ(window_->exit_code(), static_cast<WPARAM>(WindowThread::QUIT_CODE));
    std::vector<UINT> closing;
    for (const LoggedMessage& logged : since(first)) {
        if (logged.message == WM_SYSCOMMAND) {
            EXPECT_EQ(logged.wparam & 0xFFF0, static_cast<WPARAM>(SC_CLOSE));
        }
        if (logged.message == WM_SYSCOMMAND || logged.message == WM_CLOSE || logged.message == WM_DESTROY) {
            closing.push_back(logged.message);
        }
    }
    EXPECT_EQ(closing, (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}));
    EXPECT_TRUE(platform_test::wait_until([&] { return !observer_->is_viewable(xwindow_); }));
}

INSTANTIATE_TEST_SUITE_P(Ways, MainWindowClose, ::testing::Values("window_manager", "alt_f4"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
