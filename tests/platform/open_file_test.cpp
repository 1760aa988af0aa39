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
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "win32_api.h"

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
    void install_chooser(const std::string& answer, int exit_code, const std::string& program = "zenity") {
        std::ofstream(folder_ + "/answer") << answer << "\n";
        const std::string script = folder_ + "/bin/" + program;
        std::ofstream(script) << "#!/bin/sh\nfor argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > '"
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
    BOOL run_dialog(const char* initial_folder = "D:\\MUSIC\\MODS") {
        std::memset(path_, 0, sizeof path_);
        std::memset(title_, 0, sizeof title_);
        OPENFILENAMEA dialog{};
        dialog.lStructSize = sizeof(OPENFILENAMEA);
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
