// SPDX-License-Identifier: MIT
// Keys as Windows reads them on several keyboard layouts (set with setxkbmap), typed by key code as
// a keyboard sends them (XTest): letter keys by their Latin letter where the layout has Latin
// letters, by their place on the US layout where it has none, and the keypad after NumLock.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstring>
#include <memory>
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

constexpr char CLASS_NAME[] = "keyboard test";
// Typed after each key: every layout has F5 (VK_F5), so the key's messages are all in by then.
constexpr char END_MARK_PLACE[] = "FK05";
constexpr WPARAM VK_F5 = 0x74;

struct PlacedKey {
    const char* place;   // XKB name of the key's place, the same on every layout
    WPARAM virtual_key;  // 0: the key makes no key-down message
};

struct LayoutCase {
    const char* name;
    const char* layouts;  // for setxkbmap -layout
    int group;            // the layout in effect, from 0
    bool num_lock;
    std::vector<PlacedKey> keys;
};

void PrintTo(const LayoutCase& layout, std::ostream* out) { *out << layout.name; }

class KeyboardLayout : public ::testing::TestWithParam<LayoutCase> {
  protected:
    void SetUp() override {
        if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        int event_base, error_base, major, minor;
        if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
            GTEST_SKIP() << "the X server has no XTEST";
        }
        window_ = std::make_unique<WindowThread>(CLASS_NAME, "Keyboard");
        ASSERT_NE(window_->window(), nullptr);
        observer_ = std::make_unique<XObserver>();
        const Window xwindow = observer_->wait_for_class(CLASS_NAME);
        ASSERT_NE(xwindow, static_cast<Window>(None));
        // Without a window manager the keyboard follows the pointer.
        ASSERT_EQ(platform_test::run_program({"xdotool", "mousemove", "--window", std::to_string(xwindow), "50", "50"}),
                  0);
        // The layout changes while the window is open, as when the user switches it.
        ASSERT_EQ(platform_test::run_program({"setxkbmap", "-layout", GetParam().layouts}), 0);
        XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(GetParam().group));
        set_num_lock(GetParam().num_lock);
        XSync(display_, False);
    }
    void TearDown() override {
        if (display_ != nullptr) {
            set_num_lock(false);
            XkbLockGroup(display_, XkbUseCoreKbd, 0);
            XSync(display_, False);
            platform_test::run_program({"setxkbmap", "-layout", "us"});
        }
        observer_.reset();
        window_.reset();
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    void set_num_lock(bool on) {
        const unsigned mask = XkbKeysymToModifiers(display_, XK_Num_Lock);
        XkbLockModifiers(display_, XkbUseCoreKbd, mask, on ? mask : 0);
    }
    KeyCode keycode_of(const char* place) {
        XkbDescPtr keyboard = XkbGetMap(display_, 0, XkbUseCoreKbd);
        if (keyboard == nullptr) return 0;
        KeyCode found = 0;
        if (XkbGetNames(display_, XkbKeyNamesMask, keyboard) == Success) {
            for (int keycode = keyboard->min_key_code; keycode <= keyboard->max_key_code && found == 0; ++keycode) {
                if (std::strncmp(keyboard->names->keys[keycode].name, place, XkbKeyNameLength) == 0) {
                    found = static_cast<KeyCode>(keycode);
                }
            }
        }
        XkbFreeKeyboard(keyboard, 0, True);
        return found;
    }
    void press_and_release(KeyCode keycode) {
        XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
        XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
        XSync(display_, False);
    }
    // The virtual keys of the key-down messages that one press of the key at `place` makes.
    std::vector<WPARAM> type(const char* place) {
        const KeyCode keycode = keycode_of(place);
        const KeyCode end_mark = keycode_of(END_MARK_PLACE);
        if (keycode == 0 || end_mark == 0) {
            ADD_FAILURE() << "no key at " << place << " or " << END_MARK_PLACE;
            return {};
        }
        const size_t first = window_->messages().size();
        press_and_release(keycode);
        press_and_release(end_mark);
        std::vector<WPARAM> keys;
        const bool ended = platform_test::wait_until([&] {
            keys.clear();
            const std::vector<LoggedMessage> all = window_->messages();
            for (size_t i = first; i < all.size(); ++i) {
                if (all[i].message == WM_KEYDOWN && all[i].wparam == VK_F5) return true;
                if (all[i].message == WM_KEYDOWN || all[i].message == WM_SYSKEYDOWN) keys.push_back(all[i].wparam);
            }
            return false;
        });
        EXPECT_TRUE(ended) << "F5 typed after " << place << " never arrived";
        return keys;
    }

    Display* display_ = nullptr;
    std::unique_ptr<WindowThread> window_;
    std::unique_ptr<XObserver> observer_;
};

TEST_P(KeyboardLayout, KeysArriveWithTheVirtualKeysOfWindows) {
    for (const PlacedKey& key : GetParam().keys) {
        const std::vector<WPARAM> expected =
            key.virtual_key != 0 ? std::vector<WPARAM>{key.virtual_key} : std::vector<WPARAM>{};
        EXPECT_EQ(type(key.place), expected) << "the key at " << key.place;
    }
}

class KeyboardLayoutChange : public KeyboardLayout {};

// The user switches layouts while the window is open: each key is read in the layout of the
// moment, not in one remembered from an earlier key. From US to Russian, where the US slash key
// gives a period, which has a code of its own only in a layout of Latin letters; then to German,
// where Z and Y change places and the slash key gives a minus.
TEST_P(KeyboardLayoutChange, EachKeyIsReadInTheLayoutOfTheMoment) {
    EXPECT_EQ(type("AB01"), std::vector<WPARAM>{'Z'}) << "us";
    EXPECT_EQ(type("AB10"), std::vector<WPARAM>{0xBF}) << "us";
    ASSERT_EQ(platform_test::run_program({"setxkbmap", "-layout", "ru"}), 0);
    EXPECT_EQ(type("AB10"), std::vector<WPARAM>{0xBF}) << "ru";
    ASSERT_EQ(platform_test::run_program({"setxkbmap", "-layout", "de"}), 0);
    EXPECT_EQ(type("AB01"), std::vector<WPARAM>{'Y'}) << "de";
    EXPECT_EQ(type("AB10"), std::vector<WPARAM>{0xBD}) << "de";
}

INSTANTIATE_TEST_SUITE_P(Switched, KeyboardLayoutChange, ::testing::Values(LayoutCase{"us", "us", 0, false, {}}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Windows' codes: 'A' to 'Z' and '0' to '9' as themselves, VK_LEFT 0x25, VK_UP 0x26, VK_RIGHT 0x27,
// VK_DOWN 0x28, VK_PRIOR 0x21, VK_NEXT 0x22, VK_END 0x23, VK_HOME 0x24, VK_INSERT 0x2D, VK_DELETE
// 0x2E, VK_CLEAR 0x0C, VK_RETURN 0x0D, VK_NUMPAD0 0x60 to VK_NUMPAD9 0x69, VK_ADD 0x6B, VK_DECIMAL
// 0x6E, VK_OEM_1 0xBA, VK_OEM_PLUS 0xBB, VK_OEM_COMMA 0xBC, VK_OEM_MINUS 0xBD, VK_OEM_2 0xBF,
// VK_OEM_4 0xDB.
INSTANTIATE_TEST_SUITE_P(
    Layouts, KeyboardLayout,
    ::testing::Values(LayoutCase{"us",
                                 "us",
                                 0,
                                 false,
                                 {{"AC01", 'A'},
                                  {"AB01", 'Z'},
                                  {"AD06", 'Y'},
                                  {"AC09", 'L'},
                                  {"AE01", '1'},
                                  {"AD11", 0xDB},
                                  {"AC10", 0xBA},
                                  {"AB10", 0xBF},
                                  {"LEFT", 0x25}}},
                      // Z and Y change places; the minus sits where the US slash is.
                      LayoutCase{"de",
                                 "de",
                                 0,
                                 false,
                                 {{"AB01", 'Y'},
                                  {"AD06", 'Z'},
                                  {"AC01", 'A'},
                                  {"AC09", 'L'},
                                  {"AE01", '1'},
                                  {"AB08", 0xBC},
                                  {"AB10", 0xBD}}},
                      // Letters where they are; the comma where the US layout has M; digits that need Shift.
                      LayoutCase{"fr",
                                 "fr",
                                 0,
                                 false,
                                 {{"AD01", 'A'},
                                  {"AC01", 'Q'},
                                  {"AB01", 'W'},
                                  {"AC10", 'M'},
                                  {"AB07", 0xBC},
                                  {"AE01", '1'},
                                  {"AE12", 0xBB}}},
                      // No Latin letters: every key by its place, the Cyrillic letters on the US comma and slash too.
                      LayoutCase{"ru",
                                 "ru",
                                 0,
                                 false,
                                 {{"AC01", 'A'},
                                  {"AD06", 'Y'},
                                  {"AC09", 'L'},
                                  {"AB01", 'Z'},
                                  {"AD01", 'Q'},
                                  {"AE01", '1'},
                                  {"AB08", 0xBC},
                                  {"AB10", 0xBF},
                                  {"LEFT", 0x25}}},
                      LayoutCase{"gr", "gr", 0, false, {{"AC01", 'A'}, {"AC09", 'L'}, {"AD06", 'Y'}, {"AB01", 'Z'}}},
                      // Keys without a Latin letter where the US layout has one: no letter's code, which
                      // belongs to the key with that letter (the u with diaeresis is not G, the dead
                      // circumflex not Y, the apostrophe not Q); the dotless i, whose capital is I, is I.
                      LayoutCase{"tr_f", "tr(f)", 0, false, {{"AC05", 0}, {"AD02", 'G'}, {"AC04", 'A'}}},
                      LayoutCase{"fr_bepo", "fr(bepo)", 0, false, {{"AD06", 0}, {"AB02", 'Y'}, {"AD02", 0}}},
                      LayoutCase{"us_dvorak", "us(dvorak)", 0, false, {{"AD01", 0}, {"AB10", 'Z'}}},
                      LayoutCase{"tr", "tr", 0, false, {{"AD08", 'I'}, {"AC09", 'L'}}},
                      // Two layouts, the second in effect.
                      LayoutCase{"us_ru_second", "us,ru", 1, false, {{"AC01", 'A'}, {"AC09", 'L'}, {"AB08", 0xBC}}},
                      // Two layouts of Latin letters that differ: the second's letters and its minus.
                      LayoutCase{"us_de_second", "us,de", 1, false, {{"AB01", 'Y'}, {"AD06", 'Z'}, {"AB10", 0xBD}}},
                      LayoutCase{"num_lock_on",
                                 "us",
                                 0,
                                 true,
                                 {{"KP4", 0x64},
                                  {"KP0", 0x60},
                                  {"KP5", 0x65},
                                  {"KP9", 0x69},
                                  {"KPDL", 0x6E},
                                  {"KPAD", 0x6B},
                                  {"KPEN", 0x0D}}},
                      LayoutCase{"num_lock_off",
                                 "us",
                                 0,
                                 false,
                                 {{"KP4", 0x25},
                                  {"KP8", 0x26},
                                  {"KP6", 0x27},
                                  {"KP2", 0x28},
                                  {"KP5", 0x0C},
                                  {"KP7", 0x24},
                                  {"KP1", 0x23},
                                  {"KP9", 0x21},
                                  {"KP3", 0x22},
                                  {"KP0", 0x2D},
                                  {"KPDL", 0x2E},
                                  {"KPAD", 0x6B}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

}  // namespace
