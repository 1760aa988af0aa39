// The open-file dialog as the front end calls it, with a stand-in for the desktop's chooser first
// on PATH, and with no chooser at all (the console asks).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

#include "win32_api.h"
#include "x_test_display.h"

namespace {

// Four strings and the closing empty one.
constexpr char FILTER[] = "MOD files (*.MOD)\0*.MOD\0All (*.*)\0*.*\0";
constexpr DWORD PATH_BUFFER_SIZE = 512;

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
    std::string make_file(const std::string& name) {
        const std::string path = folder_ + "/music/" + name;
        std::ofstream(path) << "M.K.";
        return path;
    }
    // The dialog record as the front end fills it in.
    BOOL run_dialog(const char* initial_folder = "D:\\MUSIC\\MODS", HWND owner = nullptr) {
        std::memset(path_, 0, sizeof path_);
        std::memset(title_, 0, sizeof title_);
        OPENFILENAMEA dialog{};
        dialog.lStructSize = sizeof(OPENFILENAMEA);
        dialog.hwndOwner = owner;
        dialog.lpstrFilter = FILTER;
        dialog.nFilterIndex = 1;
        dialog.lpstrFile = path_;
        dialog.nMaxFile = PATH_BUFFER_SIZE;
        dialog.lpstrFileTitle = title_;
        dialog.nMaxFileTitle = PATH_BUFFER_SIZE;
        dialog.lpstrInitialDir = initial_folder;
        dialog.lpstrTitle = "Find an Executable";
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

// The owner of the dialog below: logs the keys and right clicks it gets; the key B ends its loop.
std::vector<std::pair<UINT, WPARAM>> owner_input;
bool owner_looping = false;

LRESULT CALLBACK owner_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_KEYDOWN || message == WM_RBUTTONDOWN) owner_input.emplace_back(message, wparam);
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

// The dialog is modal, as on Windows, where its owner is disabled while it is open: a right click
// and a key on the owner meanwhile reach the owner neither then nor later.
TEST_F(OpenFileDialog, OwnerTakesNoInputWhileItIsOpen) {
    if (!platform_test::start_virtual_display()) GTEST_SKIP() << "Xvfb could not be started";
    const std::string xdotool = find_program(saved_path_, "xdotool");
    if (xdotool.empty()) GTEST_SKIP() << "xdotool is not installed";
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

    // The chooser, while it is open, clicks into the owner and types A there.
    install_chooser(make_file("modal.mod"), 0, "zenity",
                    xdotool + " mousemove --window " + id + " 20 20 click 3 key a\n");
    owner_input.clear();
    EXPECT_EQ(run_dialog("D:\\MUSIC\\MODS", owner), 1);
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

struct FailureCase {
    const char* name;
    int exit_code;
    bool make_long_path;
    bool missing_file;
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class OpenFileDialogFailure : public OpenFileDialog, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenFileDialogFailure, ReturnsZeroAndLeavesTheBuffersEmpty) {
    std::string chosen = make_file("ok.mod");
    if (GetParam().make_long_path) {
        // A real file whose path does not fit the 512-byte buffer.
        std::string folder = folder_ + "/music";
        while (folder.size() < PATH_BUFFER_SIZE) {
            folder += "/" + std::string(60, 'd');
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        }
        chosen = folder + "/long.mod";
        std::ofstream(chosen) << "M.K.";
    }
    if (GetParam().missing_file) chosen = folder_ + "/music/gone.mod";
    install_chooser(chosen, GetParam().exit_code);
    EXPECT_EQ(run_dialog(), 0);
    EXPECT_EQ(path_[0], 0);
    EXPECT_EQ(title_[0], 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenFileDialogFailure,
                         ::testing::Values(FailureCase{"cancelled", 1, false, false},
                                           FailureCase{"path_too_long", 0, true, false},
                                           FailureCase{"no_such_file", 0, false, true}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// With no chooser on PATH the console asks; standard input is a pipe here.
class ConsoleDialog : public OpenFileDialog {
  protected:
    BOOL answer_on_console(const std::string& input) {
        setenv("PATH", (folder_ + "/bin").c_str(), 1);  // an empty folder
        int pipe_ends[2];
        EXPECT_EQ(pipe(pipe_ends), 0);
        EXPECT_EQ(::write(pipe_ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(pipe_ends[1]);
        const int saved_input = dup(STDIN_FILENO);
        dup2(pipe_ends[0], STDIN_FILENO);
        close(pipe_ends[0]);
        const BOOL result = run_dialog();
        dup2(saved_input, STDIN_FILENO);
        close(saved_input);
        return result;
    }
};

TEST_F(ConsoleDialog, TypedPathIsTaken) {
    const std::string chosen = make_file("console.mod");
    ASSERT_EQ(answer_on_console(chosen + "\n"), 1);
    EXPECT_EQ(std::string(path_), chosen);
    EXPECT_EQ(std::string(title_), "console.mod");
}

TEST_F(ConsoleDialog, MissingFileIsAskedForAgain) {
    const std::string chosen = make_file("second.mod");
    ASSERT_EQ(answer_on_console(folder_ + "/music/first.mod\n" + chosen + "\n"), 1);
    EXPECT_EQ(std::string(path_), chosen);
}

TEST_F(ConsoleDialog, EmptyLineOrEndOfInputCancels) {
    EXPECT_EQ(answer_on_console("\n"), 0);
    EXPECT_EQ(answer_on_console(""), 0);
    EXPECT_EQ(path_[0], 0);
}

}  // namespace
