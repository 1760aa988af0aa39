// SPDX-License-Identifier: MIT
// The open-file dialog as the front end calls it, with a stand-in for the desktop's chooser first
// on PATH, and with no chooser at all (the console asks when standard input is a terminal, a
// message box says there is no chooser when it is not).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "thread_state.h"
#include "win32_api.h"
#include "x_test_display.h"

// After gtest, whose None the X headers would take for theirs.
#include <X11/Xutil.h>

namespace {

// Four strings and the closing empty one.
constexpr char FILTER[] = "MOD files (*.MOD)\0*.MOD\0All (*.*)\0*.*\0";
// The front end's path buffer, and a buffer shorter than a long path.
constexpr DWORD PATH_BUFFER_SIZE = OPEN_DIALOG_PATH_BYTES;
constexpr DWORD SHORT_BUFFER_SIZE = 512;
constexpr char DIALOG_TITLE[] = "Find an Executable";

// A message box's pixels once its text is drawn; the box is then closed as a window manager
// closes it. Empty when no box with this caption came.
std::vector<uint32_t> take_box(const char* caption) {
    platform_test::XObserver observer;
    const Window box = observer.wait_for_title(caption);
    if (box == None) return {};
    const std::vector<uint32_t> shown = observer.settled_pixels(box);
    observer.send_delete_window(box);
    platform_test::wait_until([&] { return observer.find_by_title(caption) == None; });
    return shown;
}

// The pixels of a message box of this text and caption.
std::vector<uint32_t> box_of(const char* text, const char* caption) {
    auto shown = std::async(std::launch::async, [&] { return MessageBoxA(nullptr, text, caption, MB_OK); });
    std::vector<uint32_t> pixels = take_box(caption);
    shown.wait();
    return pixels;
}

// Whether the process has ended; a zombie that no one has reaped counts.
bool process_gone(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    const size_t name_end = text.rfind(')');
    return name_end == std::string::npos || text.compare(name_end, 4, ") Z ") == 0;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

class OpenFileDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/platform_dialog_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        ASSERT_EQ(mkdir((folder_ + "/bin").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((folder_ + "/music").c_str(), 0755), 0);
        const char* path = getenv("PATH");
        saved_path_ = path != nullptr ? path : "";
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        std::filesystem::remove_all(folder_);
    }
    // A chooser that records its arguments, prints the content of a file as its answer and exits
    // with `exit_code`. It is alone on PATH and uses only the shell's own commands.
    // `before_answer` are shell commands that run first.
    void install_chooser(const std::string& answer, int exit_code, const std::string& program = "zenity",
                         const std::string& before_answer = "") {
        std::ofstream(folder_ + "/answer") << answer << "\n";
        const std::string script = folder_ + "/bin/" + program;
        std::ofstream(script) << "#!/bin/sh\n"
                              << before_answer << "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > '"
                              << folder_ << "/arguments'\nIFS= read -r line < '" << folder_
                              << "/answer'\nprintf '%s\\n' \"$line\"\nexit " << exit_code << "\n";
        chmod(script.c_str(), 0755);
        setenv("PATH", (folder_ + "/bin").c_str(), 1);
    }
    // A chooser that answers the first of `answers` when it runs first, the second when it runs
    // again, and so on, then is cancelled.
    void install_chooser_answers(const std::vector<std::string>& answers) {
        std::ofstream list(folder_ + "/answers");
        for (const std::string& answer : answers) list << answer << "\n";
        list.close();
        std::ofstream(folder_ + "/runs") << "0\n";
        const std::string script = folder_ + "/bin/zenity";
        std::ofstream(script) << "#!/bin/sh\nread -r run < '" << folder_ << "/runs'\nrun=$((run + 1))\necho $run > '"
                              << folder_ << "/runs'\nn=0\nwhile IFS= read -r line; do\n  n=$((n + 1))\n"
                              << "  if [ $n -eq $run ]; then printf '%s\\n' \"$line\"; exit 0; fi\ndone < '" << folder_
                              << "/answers'\nexit 1\n";
        chmod(script.c_str(), 0755);
        setenv("PATH", (folder_ + "/bin").c_str(), 1);
    }
    std::string make_file(const std::string& name) {
        const std::string path = folder_ + "/music/" + name;
        std::ofstream(path) << "M.K.";
        return path;
    }
    // The dialog record as the front end fills it in, with buffers of `buffer_size` bytes.
    BOOL run_dialog(const char* initial_folder = "D:\\MUSIC\\MODS", HWND owner = nullptr,
                    DWORD buffer_size = PATH_BUFFER_SIZE) {
        std::memset(path_, 0, sizeof path_);
        std::memset(title_, 0, sizeof title_);
        OPENFILENAMEA dialog{};
        dialog.lStructSize = sizeof(OPENFILENAMEA);
        dialog.hwndOwner = owner;
        dialog.lpstrFilter = FILTER;
        dialog.nFilterIndex = 1;
        dialog.lpstrFile = path_;
        dialog.nMaxFile = buffer_size;
        dialog.lpstrFileTitle = title_;
        dialog.nMaxFileTitle = buffer_size;
        dialog.lpstrInitialDir = initial_folder;
        dialog.lpstrTitle = DIALOG_TITLE;
        dialog.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_LONGNAMES;
        return GetOpenFileNameA(&dialog);
    }
    std::vector<std::string> chooser_arguments() { return lines_of(read_file(folder_ + "/arguments")); }

    std::string folder_;
    std::string saved_path_;
    char path_[PATH_BUFFER_SIZE];
    char title_[PATH_BUFFER_SIZE];
};

TEST_F(OpenFileDialog, ChosenFileFillsPathAndTitle) {
    const std::string chosen = make_file("space debris.mod");
    install_chooser(chosen, 0);
    ASSERT_EQ(run_dialog(), 1);
    EXPECT_EQ(std::string(path_), chosen);
    EXPECT_EQ(std::string(title_), "space debris.mod");
    // The title and both filters, any case matching "*.MOD"; the initial folder does not exist here.
    EXPECT_EQ(chooser_arguments(), (std::vector<std::string>{"--file-selection", "--title=Find an Executable",
                                                             "--file-filter=MOD files (*.MOD) | *.[mM][oO][dD]",
                                                             "--file-filter=All (*.*) | *"}));
}

// A chooser prints the path in its locale's character set, '?' or a look-alike for a letter that
// the set lacks, as the C locale lacks every letter outside ASCII. Run in such a locale, named by
// LANG or by LC_ALL, it is given UTF-8 character handling and prints the name as it is.
TEST_F(OpenFileDialog, ChooserStartedInTheCLocaleGivesANameOutsideAsciiAsItIs) {
    const std::string chosen = make_file("f\xC3\xBCr \xD0\x96.mod");
    std::ofstream(folder_ + "/answer") << chosen << "\n";
    const std::string script = folder_ + "/bin/zenity";
    // Once: a second run, after a box for a path that does not exist, is cancelled.
    std::ofstream(script)
        << "#!/bin/sh\n[ -e '" << folder_ << "/ran' ] && exit 1\n: > '" << folder_ << "/ran'\nIFS= read -r line < '"
        << folder_ << "/answer'\n"
        << "printf '%s\\n' \"$line\" | /usr/bin/iconv -f UTF-8 -t \"$(/usr/bin/locale charmap)//TRANSLIT\"\n";
    chmod(script.c_str(), 0755);
    setenv("PATH", (folder_ + "/bin").c_str(), 1);
    // Without a display the box for a refused path is a line on standard error.
    const std::vector<const char*> saved_names{"LANG", "LC_ALL", "LC_CTYPE", "DISPLAY"};
    std::vector<std::pair<std::string, bool>> saved;
    for (const char* name : saved_names) {
        const char* value = getenv(name);
        saved.emplace_back(value != nullptr ? value : "", value != nullptr);
    }
    for (const char* locale_variable : {"LANG", "LC_ALL"}) {
        for (const char* name : saved_names) unsetenv(name);
        setenv(locale_variable, "C", 1);
        std::filesystem::remove(folder_ + "/ran");
        EXPECT_EQ(run_dialog(), 1) << locale_variable << "=C";
        EXPECT_EQ(std::string(path_), chosen) << locale_variable << "=C";
    }
    for (size_t i = 0; i < saved_names.size(); ++i) {
        if (saved[i].second) {
            setenv(saved_names[i], saved[i].first.c_str(), 1);
        } else {
            unsetenv(saved_names[i]);
        }
    }
}

// In UTF-8 a letter of most scripts takes two or three bytes: 210 CJK letters are 630 bytes.
TEST_F(OpenFileDialog, LongPathFitsTheFrontEndsBuffer) {
    std::string folder = folder_ + "/music";
    for (int part = 0; part < 3; ++part) {
        std::string name;
        for (int letter = 0; letter < 70; ++letter) name += "\xe6\x9b\xb2";  // U+66F2
        folder += "/" + name;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    const std::string chosen = folder + "/long.mod";
    std::ofstream(chosen) << "M.K.";
    ASSERT_GT(chosen.size(), 630u);
    install_chooser(chosen, 0);
    ASSERT_EQ(run_dialog(), 1);
    EXPECT_EQ(std::string(path_), chosen);
    EXPECT_EQ(std::string(title_), "long.mod");
    EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(OpenFileDialog, KdialogIsAskedWhenThereIsNoZenity) {
    const std::string chosen = make_file("KDE.MOD");
    install_chooser(chosen, 0, "kdialog");
    ASSERT_EQ(run_dialog(), 1);
    EXPECT_EQ(std::string(path_), chosen);
    EXPECT_EQ(std::string(title_), "KDE.MOD");
    // The filter argument is one string: a pattern list and a description a line.
    EXPECT_EQ(chooser_arguments(), (std::vector<std::string>{"--title", "Find an Executable", "--getopenfilename", ".",
                                                             "*.[mM][oO][dD]|MOD files (*.MOD)", "*|All (*.*)"}));
}

TEST_F(OpenFileDialog, StartsInTheInitialFolderWhenItExists) {
    install_chooser(make_file("a.mod"), 0);
    const std::string music = folder_ + "/music";
    ASSERT_EQ(run_dialog(music.c_str()), 1);
    const std::vector<std::string> arguments = chooser_arguments();
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--filename=" + music + "/"), arguments.end());
}

TEST_F(OpenFileDialog, PathIsTakenAsItIsWithoutAShell) {
    const std::string chosen = make_file("it's $(touch pwned); `touch pwned2` \"x\".mod");
    install_chooser(chosen, 0);
    ASSERT_EQ(run_dialog(), 1);
    EXPECT_EQ(std::string(path_), chosen);
    EXPECT_NE(access((folder_ + "/music/pwned").c_str(), F_OK), 0);
    EXPECT_NE(access("pwned", F_OK), 0);
    EXPECT_NE(access("pwned2", F_OK), 0);
}

// The owner of the dialog below: logs the keys, right clicks and system commands it gets; the key
// B ends its loop.
std::vector<std::pair<UINT, WPARAM>> owner_input;
bool owner_looping = false;

LRESULT CALLBACK owner_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_KEYDOWN || message == WM_RBUTTONDOWN || message == WM_SYSCOMMAND) {
        owner_input.emplace_back(message, wparam);
    }
    if (owner_looping && ((message == WM_KEYDOWN && wparam == 'B') || message == WM_DESTROY)) PostQuitMessage(0);
    return DefWindowProcA(window, message, wparam, lparam);
}

// The program's full path in a folder of the PATH-like list `folders`, or "".
std::string find_program(const std::string& folders, const std::string& program) {
    size_t start = 0;
    while (start < folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// The dialog is modal, as on Windows, where its owner is disabled while it is open: a right click,
// a key and the window manager's close request for the owner meanwhile reach the owner neither
// then nor later.
TEST_F(OpenFileDialog, OwnerTakesNoInputWhileItIsOpen) {
    if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
    const std::string xdotool = find_program(saved_path_, "xdotool");
    if (xdotool.empty()) GTEST_SKIP() << "xdotool is not installed";
    const std::string sleep = find_program(saved_path_, "sleep");
    ASSERT_FALSE(sleep.empty());
    static const ATOM registered = [] {
        WNDCLASSA window_class{};
        window_class.lpfnWndProc = owner_procedure;
        window_class.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        window_class.lpszClassName = "dialog owner";
        return RegisterClassA(&window_class);
    }();
    ASSERT_NE(registered, 0);
    const HWND owner = CreateWindowExA(0, "dialog owner", "dialog owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 512,
                                       384, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    platform_test::XObserver observer;
    const Window xwindow = observer.wait_for_title("dialog owner");
    ASSERT_NE(xwindow, static_cast<Window>(None));
    ASSERT_TRUE(platform_test::wait_until([&] { return observer.is_viewable(xwindow); }));
    const std::string id = std::to_string(xwindow);

    // The chooser, while it is open, clicks into the owner and types A there, then waits while the
    // owner is sent a close request.
    const std::string opened = folder_ + "/opened", closed = folder_ + "/closed";
    install_chooser(make_file("modal.mod"), 0, "zenity",
                    xdotool + " mousemove --window " + id + " 20 20 click 3 key a\n: > '" + opened +
                        "'\nwhile [ ! -e '" + closed + "' ]; do " + sleep + " 0.01; done\n");
    std::thread closer([&] {
        platform_test::wait_until([&] { return access(opened.c_str(), F_OK) == 0; });
        platform_test::XObserver window_manager;
        window_manager.send_delete_window(xwindow);
        window_manager.is_viewable(xwindow);  // a round trip: the server has sent the request on
        std::ofstream(closed).close();
    });
    owner_input.clear();
    EXPECT_EQ(run_dialog("D:\\MUSIC\\MODS", owner), 1);
    closer.join();
    setenv("PATH", saved_path_.c_str(), 1);
    // Input that comes after the dialog is the owner's as always.
    ASSERT_EQ(platform_test::run_program({xdotool, "mousemove", "--window", id, "20", "20", "key", "b"}), 0);
    std::promise<void> loop_ended;
    std::thread watchdog([&observer, xwindow, ended = loop_ended.get_future()] {
        if (ended.wait_for(std::chrono::seconds(5)) == std::future_status::timeout)
            observer.send_delete_window(xwindow);
    });
    owner_looping = true;
    MSG msg{};
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    owner_looping = false;
    loop_ended.set_value();
    watchdog.join();
    EXPECT_EQ(owner_input, (std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, 'B'}}));
    DefWindowProcA(owner, WM_CLOSE, 0, 0);
}

// What a window manager sees of the windows: their WM_TRANSIENT_FOR, and the windows whose clients
// asked it for _NET_WM_STATE_MODAL, since the view was made.
class WindowManagerView {
  public:
    WindowManagerView() : display_(XOpenDisplay(nullptr)) {
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~WindowManagerView() { XCloseDisplay(display_); }
    WindowManagerView(const WindowManagerView&) = delete;
    WindowManagerView& operator=(const WindowManagerView&) = delete;

    Window transient_for(Window window) {
        Window owner = None;
        return XGetTransientForHint(display_, window, &owner) ? owner : None;
    }
    // The requests that came before the replies read so far: the server sends both in order.
    std::vector<Window> modal_requests() {
        const Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
        const Atom modal = XInternAtom(display_, "_NET_WM_STATE_MODAL", False);
        XEvent event;
        while (XCheckTypedEvent(display_, ClientMessage, &event)) {
            const XClientMessageEvent& request = event.xclient;
            if (request.message_type == state && request.data.l[0] == 1 &&
                static_cast<Atom>(request.data.l[1]) == modal) {
                modal_windows_.push_back(request.window);
            }
        }
        return modal_windows_;
    }

  private:
    Display* display_;
    std::vector<Window> modal_windows_;
};

// On Windows the dialog belongs to its owner, hwndOwner: it stays above the owner, is placed over
// it and is modal. The chooser's top-level windows are the owner's alike, also those it made
// transient for no window in particular; not so another program's window, a menu, or a box that
// the chooser made its own window's.
TEST_F(OpenFileDialog, ChoosersWindowsAreTheOwners) {
    if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
    static const ATOM registered = [] {
        WNDCLASSA window_class{};
        window_class.lpfnWndProc = DefWindowProcA;
        window_class.lpszClassName = "chooser owner";
        return RegisterClassA(&window_class);
    }();
    ASSERT_NE(registered, 0);
    const HWND owner = CreateWindowExA(0, "chooser owner", "chooser owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320,
                                       240, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    platform_test::XObserver observer;
    const Window owner_xwindow = observer.wait_for_title("chooser owner");
    ASSERT_NE(owner_xwindow, static_cast<Window>(None));
    WindowManagerView manager;
    ASSERT_EQ(symlink(STAND_IN_CHOOSER, (folder_ + "/bin/zenity").c_str()), 0);
    setenv("PATH", (folder_ + "/bin").c_str(), 1);

    auto dialog = std::async(std::launch::async, [&] { return run_dialog("D:\\MUSIC\\MODS", owner); });
    const Window chooser = observer.wait_for_title("stand-in chooser");
    const Window panel = observer.wait_for_title("stand-in chooser's panel");
    // Made last: once it is the owner's, every window made before it has been seen to.
    EXPECT_TRUE(platform_test::wait_until([&] { return manager.transient_for(panel) == owner_xwindow; }));
    const std::vector<Window> modal = manager.modal_requests();
    const struct {
        const char* title;
        Window owner;
        bool modal;
    } cases[] = {
        {"stand-in chooser", owner_xwindow, true},          {"another program's window", None, false},
        {"stand-in chooser's box", chooser, false},         {"stand-in chooser's menu", None, false},
        {"stand-in chooser's dialog", owner_xwindow, true},
    };
    for (const auto& expected : cases) {
        const Window window = observer.find_by_title(expected.title);
        EXPECT_NE(window, static_cast<Window>(None)) << expected.title;
        EXPECT_EQ(manager.transient_for(window), expected.owner) << expected.title;
        EXPECT_EQ(std::count(modal.begin(), modal.end(), window) != 0, expected.modal) << expected.title;
    }
    // The window manager's close cancels the chooser.
    if (chooser != None) observer.send_delete_window(chooser);
    EXPECT_EQ(dialog.get(), 0);
    DefWindowProcA(owner, WM_CLOSE, 0, 0);
}

// Cancelled, the dialog returns 0 with no error and writes nothing.
TEST_F(OpenFileDialog, CancelledReturnsZeroAndLeavesTheBuffersEmpty) {
    install_chooser(make_file("ok.mod"), 1);
    EXPECT_EQ(run_dialog(), 0);
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_EQ(path_[0], 0);
    EXPECT_EQ(title_[0], 0);
}

// A path that does not fit the buffer fails the dialog as on Windows: FNERR_BUFFERTOOSMALL, and
// the first two bytes of the path buffer hold the size it needs, its NUL included.
TEST_F(OpenFileDialog, PathLongerThanItsBufferFailsWithTheSizeItNeeds) {
    std::string folder = folder_ + "/music";
    while (folder.size() < SHORT_BUFFER_SIZE) {
        folder += "/" + std::string(60, 'd');
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    const std::string chosen = folder + "/long.mod";
    std::ofstream(chosen) << "M.K.";
    install_chooser(chosen, 0);
    EXPECT_EQ(run_dialog("D:\\MUSIC\\MODS", nullptr, SHORT_BUFFER_SIZE), 0);
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
    uint16_t needed = 0;
    std::memcpy(&needed, path_, 2);
    EXPECT_EQ(needed, chosen.size() + 1);
    EXPECT_EQ(title_[0], 0);
    // The next dialog starts without the error.
    install_chooser(make_file("ok.mod"), 1);
    EXPECT_EQ(run_dialog(), 0);
    EXPECT_EQ(CommDlgExtendedError(), 0u);
}

// Windows' dialog turns down a name that does not exist with a message box that names it, and
// stays open: the chooser is asked again.
TEST_F(OpenFileDialog, MissingFileIsReportedInABoxAndAskedForAgain) {
    if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
    const std::string missing = folder_ + "/music/gone.mod";
    const std::string chosen = make_file("there.mod");
    install_chooser_answers({missing, chosen});
    auto result = std::async(std::launch::async, [this] { return run_dialog(); });
    const std::vector<uint32_t> shown = take_box(DIALOG_TITLE);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 1);
    EXPECT_EQ(std::string(path_), chosen);
    const std::string text = missing + "\nFile not found.\nCheck the file name and try again.";
    EXPECT_EQ(shown, box_of(text.c_str(), DIALOG_TITLE));
}

TEST_F(OpenFileDialog, MissingFileThenCancelledLeavesTheBuffersEmpty) {
    if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
    install_chooser_answers({folder_ + "/music/gone.mod"});
    auto result = std::async(std::launch::async, [this] { return run_dialog(); });
    EXPECT_FALSE(take_box(DIALOG_TITLE).empty());
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(path_[0], 0);
    EXPECT_EQ(title_[0], 0);
}

// Signals the program ignores (SIGPIPE, which the layer ignores as Windows has none) are not
// ignored in the chooser.
TEST_F(OpenFileDialog, ChooserStartsWithTheDefaultSignalHandling) {
    install_chooser(make_file("signals.mod"), 0, "zenity",
                    "while IFS= read -r line; do case $line in SigIgn*) printf '%s\\n' \"$line\" > '" + folder_ +
                        "/ignored';; esac; done < /proc/$$/status\n");
    ASSERT_EQ(run_dialog(), 1);
    const std::string line = read_file(folder_ + "/ignored");
    ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
    const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

// On Windows the dialog is part of the process and goes with it; the chooser, a process of its
// own, ends with the program too.
TEST(OpenFileDialogEnd, ChooserEndsWithTheProgram) {
    // The program is a death test's child, which runs this test again from its start: it finds
    // the folder that the parent made.
    constexpr char FOLDER_VARIABLE[] = "PLATFORM_TEST_DIALOG_END_FOLDER";
    std::string folder;
    if (const char* inherited = getenv(FOLDER_VARIABLE)) {
        folder = inherited;
    } else {
        char made[] = "/tmp/platform_dialog_end_XXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        folder = made;
        setenv(FOLDER_VARIABLE, made, 1);
    }
    const std::string chooser_pid = folder + "/chooser.pid";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A chooser that says its process id and stays open. It lets go of standard error and
            // of the descriptors it may have been left, which this test's parent reads to their
            // end: a chooser left running does not hold the parent up.
            const std::string script = folder + "/zenity";
            std::ofstream(script)
                << "#!/bin/sh\nexec 2>/dev/null\nfor fd in 3 4 5 6 7 8 9; do eval \"exec $fd>&-\"; done\n"
                << "echo $$ > '" << chooser_pid << ".new'\nmv '" << chooser_pid << ".new' '" << chooser_pid
                << "'\nwhile :; do sleep 0.1; done\n";
            chmod(script.c_str(), 0755);
            setenv("PATH", (folder + ":" + getenv("PATH")).c_str(), 1);
            std::thread ender([&] {
                platform_test::wait_until([&] { return access(chooser_pid.c_str(), F_OK) == 0; },
                                          std::chrono::seconds(10));
                raise(SIGTERM);
            });
            char path[PATH_BUFFER_SIZE] = {};
            OPENFILENAMEA dialog{};
            dialog.lStructSize = sizeof(OPENFILENAMEA);
            dialog.lpstrFile = path;
            dialog.nMaxFile = PATH_BUFFER_SIZE;
            dialog.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
            GetOpenFileNameA(&dialog);
            ender.join();
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    const std::string pid_text = read_file(chooser_pid);
    ASSERT_FALSE(pid_text.empty()) << "the chooser did not start";
    const pid_t chooser = static_cast<pid_t>(std::stol(pid_text));
    EXPECT_TRUE(platform_test::wait_until([&] { return process_gone(chooser); })) << "the chooser still runs";
    if (!process_gone(chooser)) kill(chooser, SIGKILL);
    unsetenv(FOLDER_VARIABLE);
    std::filesystem::remove_all(folder);
}

// Standard input replaced by `descriptor` for the life of the object.
class StandardInput {
  public:
    explicit StandardInput(int descriptor) : saved_(dup(STDIN_FILENO)) { dup2(descriptor, STDIN_FILENO); }
    ~StandardInput() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

  private:
    const int saved_;
};

// No chooser, and standard input is no terminal (here a pipe; in a program started without one it
// may even be the X connection): a message box says so, naming the choosers, and nothing is read.
TEST_F(OpenFileDialog, WithoutChooserOrTerminalABoxSaysSo) {
    if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
    setenv("PATH", (folder_ + "/bin").c_str(), 1);  // an empty folder
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_EQ(::write(pipe_ends[1], "unread\n", 7), 7);
    close(pipe_ends[1]);
    std::vector<uint32_t> shown;
    BOOL result;
    {
        StandardInput input(pipe_ends[0]);
        auto dialog = std::async(std::launch::async, [this] { return run_dialog(); });
        shown = take_box(DIALOG_TITLE);
        ASSERT_EQ(dialog.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        result = dialog.get();
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(path_[0], 0);
    char left[16] = {};
    EXPECT_EQ(read(pipe_ends[0], left, sizeof left), 7);
    close(pipe_ends[0]);
    EXPECT_EQ(std::string(left), "unread\n");
    EXPECT_EQ(shown, box_of("No file chooser is available.\nInstall zenity or kdialog, or start the program from a "
                            "terminal.",
                            DIALOG_TITLE));
}

// With no chooser on PATH the console asks when standard input is a terminal: here a pseudo
// terminal that the test types into, in its usual line mode (the end of input is Ctrl+D). What the
// console shows on standard output, a file, is kept in `shown`; with `error_on_terminal`, standard
// error is the terminal too, and what the terminal shows is kept in `on_terminal`. With
// `typed_while_waiting`, the terminal is in non-blocking mode, as another program may leave it,
// and the input is typed only once the dialog waits for it.
class ConsoleDialog : public OpenFileDialog {
  protected:
    BOOL answer_on_console(const std::string& input, bool error_on_terminal = false, bool typed_while_waiting = false) {
        setenv("PATH", (folder_ + "/bin").c_str(), 1);  // an empty folder
        const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(terminal, 0);
        EXPECT_EQ(grantpt(terminal), 0);
        EXPECT_EQ(unlockpt(terminal), 0);
        const int console = open(ptsname(terminal), O_RDWR | O_NOCTTY);
        EXPECT_GE(console, 0);
        const auto type = [&] {
            EXPECT_EQ(::write(terminal, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        };
        if (typed_while_waiting) {
            EXPECT_EQ(fcntl(console, F_SETFL, O_NONBLOCK), 0);
        } else {
            type();
        }
        const std::string output = folder_ + "/console.txt";
        std::fflush(stdout);
        const int saved_output = dup(STDOUT_FILENO);
        const int output_file = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(output_file, STDOUT_FILENO);
        close(output_file);
        // Else no terminal: not the one that the tests may have been started from.
        const int saved_error = dup(STDERR_FILENO);
        const int error = error_on_terminal ? dup(console) : open("/dev/null", O_WRONLY);
        dup2(error, STDERR_FILENO);
        close(error);
        BOOL result;
        {
            StandardInput standard_input(console);
            if (typed_while_waiting) {
                std::atomic<pid_t> asking{0};
                std::atomic<bool> returned{false};
                std::future<BOOL> dialog = std::async(std::launch::async, [&] {
                    asking = gettid();
                    const BOOL chosen = run_dialog();
                    returned = true;
                    return chosen;
                });
                platform_test::wait_until_returned_or_waiting(asking, returned);
                type();
                result = dialog.get();
            } else {
                result = run_dialog();
            }
        }
        std::fflush(stdout);
        dup2(saved_output, STDOUT_FILENO);
        close(saved_output);
        dup2(saved_error, STDERR_FILENO);
        close(saved_error);
        // What the terminal shows: the typed lines' echo, then what the dialog wrote to it.
        on_terminal.clear();
        char buffer[4096];
        fcntl(terminal, F_SETFL, O_NONBLOCK);
        for (ssize_t count; (count = read(terminal, buffer, sizeof buffer)) > 0;) on_terminal.append(buffer, count);
        close(console);
        close(terminal);
        shown = read_file(output);
        return result;
    }
    std::string shown;
    std::string on_terminal;
};

constexpr char END_OF_INPUT[] = "\x04";

TEST_F(ConsoleDialog, TypedPathIsTaken) {
    const std::string chosen = make_file("console.mod");
    ASSERT_EQ(answer_on_console(chosen + "\n"), 1);
    EXPECT_EQ(std::string(path_), chosen);
    EXPECT_EQ(std::string(title_), "console.mod");
    EXPECT_EQ(shown, "Find an Executable\nFile name (empty to cancel): ");
}

TEST_F(ConsoleDialog, MissingFileIsAskedForAgain) {
    const std::string chosen = make_file("second.mod");
    ASSERT_EQ(answer_on_console(folder_ + "/music/first.mod\n" + chosen + "\n"), 1);
    EXPECT_EQ(std::string(path_), chosen);
}

TEST_F(ConsoleDialog, EmptyLineOrEndOfInputCancels) {
    EXPECT_EQ(answer_on_console("\n"), 0);
    EXPECT_EQ(answer_on_console(END_OF_INPUT), 0);
    EXPECT_EQ(path_[0], 0);
}

// Standard output goes to a file, standard error to the terminal that is typed into: the questions
// go where the user sees them, and the file keeps only the program's own lines.
TEST_F(ConsoleDialog, QuestionsGoToTheTerminalWhenStandardOutputIsAFile) {
    const std::string chosen = make_file("logged.mod");
    ASSERT_EQ(answer_on_console(folder_ + "/music/missing.mod\n" + chosen + "\n", true), 1);
    EXPECT_EQ(std::string(path_), chosen);
    EXPECT_EQ(shown, "");
    EXPECT_NE(on_terminal.find("File not found."), std::string::npos) << on_terminal;
    EXPECT_NE(on_terminal.rfind("File name (empty to cancel): "), on_terminal.find("File name (empty to cancel): "))
        << on_terminal;
}

// A terminal left in non-blocking mode by another program: the dialog waits for the typed line
// instead of taking "nothing typed yet" for a cancel.
TEST_F(ConsoleDialog, ATerminalInNonBlockingModeIsWaitedFor) {
    const std::string chosen = make_file("waited.mod");
    ASSERT_EQ(answer_on_console(chosen + "\n", false, true), 1);
    EXPECT_EQ(std::string(path_), chosen);
}

// The terminal shows no line end for Ctrl+D: the prompt's line is ended all the same.
TEST_F(ConsoleDialog, EndOfInputEndsThePromptLine) {
    EXPECT_EQ(answer_on_console(END_OF_INPUT), 0);
    EXPECT_EQ(shown, "Find an Executable\nFile name (empty to cancel): \n");
}

}  // namespace
