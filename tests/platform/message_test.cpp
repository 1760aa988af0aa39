// SPDX-License-Identifier: MIT
// Message dispatch as the front end relies on it: WM_CREATE inside CreateWindowExA, SendMessageA
// synchronous, the default close path, and the quit message ending the loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "win32_api.h"
#include "x_test_display.h"

namespace {

// The fixture's tests run against a window whose procedure logs every message it gets in a global
// vector; they send a message or a close request and read the log back. SetUp registers the class
// once, then empties the log and makes a new window for each test, and TearDown closes that window
// unless the test has set window_ to null. The log needs no lock as long as the window is made,
// messaged and closed on the test's own thread. The other tests cover class names and the quit
// message of each thread's queue.
constexpr UINT WM_USER_DOUBLE = 0x0401;  // WM_USER + 1: answers twice its wParam
constexpr char CLASS_NAME[] = "dispatch test";

std::vector<UINT> received;
HWND window_seen_in_create = nullptr;

// Logs before it handles anything, so a message that DefWindowProcA sends in turn lands after the
// one that caused it: WM_CLOSE, then WM_DESTROY.
LRESULT CALLBACK recording_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    received.push_back(message);
    if (message == WM_CREATE) window_seen_in_create = window;
    if (message == WM_USER_DOUBLE) return static_cast<LRESULT>(wparam * 2);
    return DefWindowProcA(window, message, wparam, lparam);
}

// Index of the first such message, or received.size() when there is none: "less than size" means
// it came, "equal to size" that it did not.
size_t position_of(UINT message) {
    return static_cast<size_t>(std::find(received.begin(), received.end(), message) - received.begin());
}

class MessageDispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
        // A static, so that later tests reuse the first registration: registering the same name
        // again would return 0.
        static const ATOM registered = [] {
            WNDCLASSA window_class{};
            window_class.style = CS_HREDRAW | CS_VREDRAW;
            window_class.lpfnWndProc = recording_procedure;
            window_class.hInstance = GetModuleHandleA(nullptr);
            window_class.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
            window_class.lpszClassName = CLASS_NAME;
            return RegisterClassA(&window_class);
        }();
        ASSERT_NE(registered, 0);
        // Must come before CreateWindowExA, which already runs the procedure with WM_CREATE.
        received.clear();
        window_seen_in_create = nullptr;
        window_ = CreateWindowExA(0, CLASS_NAME, "dispatch", WS_OVERLAPPEDWINDOW, 0, 0, 512, 384, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        // window_ is still null when SetUp skipped or failed early, as TearDown runs then too.
        if (window_ != nullptr) DefWindowProcA(window_, WM_CLOSE, 0, 0);
    }
    HWND window_ = nullptr;
};

TEST_F(MessageDispatch, CreateReachesTheProcedureBeforeCreateWindowReturns) {
    // SetUp made the window on this thread: what the log holds now came before the return.
    ASSERT_LT(position_of(WM_CREATE), received.size());
    EXPECT_EQ(window_seen_in_create, window_);
    EXPECT_EQ(position_of(WM_DESTROY), received.size());
}

TEST_F(MessageDispatch, SendMessageRunsTheProcedureAndReturnsItsResult) {
    // Drops the creation messages, so that the log can be compared whole with a single entry.
    received.clear();
    EXPECT_EQ(SendMessageA(window_, WM_USER_DOUBLE, 21, 0), 42);
    EXPECT_EQ(received, std::vector<UINT>{WM_USER_DOUBLE});
}

TEST_F(MessageDispatch, DefaultCloseDestroysTheWindow) {
    received.clear();
    EXPECT_EQ(DefWindowProcA(window_, WM_CLOSE, 0, 0), 0);
    EXPECT_LT(position_of(WM_DESTROY), received.size());
    // The handle is dead: nothing reaches the procedure any more.
    const size_t seen = received.size();
    // A procedure still reached would answer 42 and lengthen the log.
    EXPECT_EQ(SendMessageA(window_, WM_USER_DOUBLE, 21, 0), 0);
    EXPECT_EQ(received.size(), seen);
    // Keeps TearDown from closing the dead handle.
    window_ = nullptr;
}

TEST_F(MessageDispatch, DefaultSystemCloseSendsCloseThenDestroy) {
    received.clear();
    DefWindowProcA(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_LT(position_of(WM_CLOSE), received.size());
    ASSERT_LT(position_of(WM_DESTROY), received.size());
    EXPECT_LT(position_of(WM_CLOSE), position_of(WM_DESTROY));
    window_ = nullptr;
}

TEST_F(MessageDispatch, ProcedureRefusingCreationFailsCreateWindow) {
    // Static because the lambda must stay without captures to convert to a plain function pointer.
    static bool destroyed = false;
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
        // The window exists by now, so refusing it with -1 still brings WM_DESTROY before
        // CreateWindowExA returns null.
        if (message == WM_CREATE) return -1;
        if (message == WM_DESTROY) destroyed = true;
        return DefWindowProcA(window, message, wparam, lparam);
    };
    window_class.lpszClassName = "refusing";
    RegisterClassA(&window_class);
    EXPECT_EQ(
        CreateWindowExA(0, "refusing", "no", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_TRUE(destroyed);
}

TEST(WindowClass, NamesAreUniqueAndCaseBlind) {
    if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.lpszClassName = "Case Test";
    EXPECT_NE(RegisterClassA(&window_class), 0);
    window_class.lpszClassName = "CASE TEST";
    EXPECT_EQ(RegisterClassA(&window_class), 0);
    // A third spelling, unlike either registered above, must still find the class.
    const HWND window =
        CreateWindowExA(0, "case test", "x", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(window, nullptr);
    DefWindowProcA(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(CreateWindowExA(0, "no such class", "x", 0, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr), nullptr);
}

class QuitMessage : public ::testing::TestWithParam<int> {};

TEST_P(QuitMessage, EndsTheLoopWithItsCode) {
    // A thread of its own has a queue of its own; no window is needed.
    BOOL result = -2;
    MSG msg{};
    std::thread([&] {
        PostQuitMessage(GetParam());
        result = GetMessageA(&msg, nullptr, 0, 0);
    }).join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(static_cast<int>(msg.wParam), GetParam());
}

// The 7 shows that the code is carried over: 0 alone would also match the zeroed msg.
INSTANTIATE_TEST_SUITE_P(Codes, QuitMessage, ::testing::Values(0, 7));

TEST(QuitMessageQueue, BelongsToThePostingThread) {
    PostQuitMessage(3);  // on this thread only
    // A value GetMessageA does not return, so a result never assigned cannot pass for the 0 of
    // WM_QUIT.
    BOOL other_result = -2;
    std::thread([&] {
        PostQuitMessage(9);
        MSG msg{};
        other_result = GetMessageA(&msg, nullptr, 0, 0);
        EXPECT_EQ(msg.wParam, 9u);
    }).join();
    EXPECT_EQ(other_result, 0);
    MSG msg{};
    // Finds the 3 posted before the other thread ran, and takes it off this thread's queue.
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.wParam, 3u);
}

}  // namespace
