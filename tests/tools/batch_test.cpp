// SPDX-License-Identifier: MIT
// Many inputs in one run: several at once (-j) as one after the other, the folders that a
// run makes, --no-clobber, and an interrupt while several renders write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "module_builder.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

class Batch : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("batch_test_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs `command` in the test's folder through the shell, $R standing for the
    // renderer, standard input empty; returns the shell's exit status.
    int shell(std::string command) const {
        for (size_t at; (at = command.find("$R")) != std::string::npos;) command.replace(at, 2, RENDERER);
        const int status = std::system(("cd " + dir.string() + " && (" + command + ") </dev/null").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The files below `folder`, each with its bytes.
    std::map<std::string, std::vector<uint8_t>> files(const fs::path& folder) const {
        std::map<std::string, std::vector<uint8_t>> found;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) found[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
        }
        return found;
    }

    std::set<std::string> names(const fs::path& folder) const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
        return found;
    }

    fs::path dir;
};

TEST_F(Batch, SeveralAtOnceWriteTheFilesAndTheMessagesOfOneAfterTheOther) {
    // Inputs that render, fail to read, fail to open, and land on an earlier one's file
    // (twice: one after a failed input of the same name, which took nothing).
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "c");
    std::vector<std::string> inputs;
    for (int n = 0; n < 8; ++n) {
        const std::string name = "in" + std::to_string(n) + ".mod";
        write_file(dir / name, busy_module(n % 2 ? "M.K." : "8CHN", uint32_t(n + 1)));
        inputs.push_back(name);
    }
    write_file(dir / "a/song.mod", std::vector<uint8_t>(100, 'x'));
    write_file(dir / "b/song.mod", busy_module("6CHN", 20));
    write_file(dir / "c/song.mod", busy_module("M.K.", 21));
    write_file(dir / "mod.in3", busy_module("M.K.", 22));
    inputs.insert(inputs.begin() + 2, "a/song.mod");
    inputs.insert(inputs.begin() + 4, "missing.mod");
    inputs.insert(inputs.begin() + 5, "b/song.mod");
    inputs.insert(inputs.begin() + 7, "c/song.mod");
    inputs.push_back("mod.in3");
    std::string list;
    for (const std::string& input : inputs) list += " " + input;

    // The folder's name in the messages of each run, so that runs into two folders compare.
    const auto messages_of = [&](const std::string& folder) {
        std::string text = read_text(dir / "out.txt") + "---\n" + read_text(dir / "err.txt");
        for (size_t at; (at = text.find(folder + "/")) != std::string::npos;) text.replace(at, folder.size(), "FOLDER");
        return text;
    };
    struct RunCase {
        std::string options;
        std::string folder;
        std::vector<std::string> refused;  // one after the other, as the inputs come
    };
    const RunCase cases[] = {
        {"-n 30000 -o",
         "wav",
         {"a/song.mod: ", "missing.mod: ", "FOLDER/song.wav: is the output of an earlier input",
          "FOLDER/in3.wav: is the output of an earlier input"}},
        {"-n 30000 -f flac --stems",
         "stems",
         {"a/song.mod: ", "missing.mod: ", "FOLDER/song-ch01.flac: is the output of an earlier input",
          "FOLDER/in3-ch01.flac: is the output of an earlier input"}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.options);
        std::map<std::string, std::vector<uint8_t>> serial;
        std::string serial_messages;
        for (const char* jobs : {"1", "4", "0"}) {
            SCOPED_TRACE(std::string("-j ") + jobs);
            const std::string folder = c.folder + jobs;
            EXPECT_EQ(
                shell("$R -v -j " + std::string(jobs) + " " + c.options + " " + folder + list + " >out.txt 2>err.txt"),
                1);
            const std::string messages = messages_of(folder);
            if (!serial.empty()) {
                // The same files, byte for byte, and the same lines in the same order.
                EXPECT_TRUE(files(dir / folder) == serial);
                EXPECT_EQ(messages, serial_messages);
                continue;
            }
            serial = files(dir / folder);
            serial_messages = messages;
            // In0 to in7 of eight and four channels, and b/song.mod of six: a file each, or the
            // channels and the mix.
            EXPECT_EQ(serial.size(), c.folder == "wav" ? 9u : 4u * 9u + 4u * 5u + 7u);
            // Each rendered input's sample lines, on standard output; the refusals on
            // standard error, one a line.
            EXPECT_EQ(read_text(dir / "out.txt").find("sample[ 1] = "), 0u);
            const std::string err = read_text(dir / "err.txt");
            size_t at = 0;
            for (const std::string& refusal : c.refused) {
                std::string line = std::string(RENDERER) + ": " + refusal;
                if (const size_t name = line.find("FOLDER"); name != std::string::npos) line.replace(name, 6, folder);
                ASSERT_EQ(err.compare(at, line.size(), line), 0) << err;
                at = err.find('\n', at) + 1;
            }
            EXPECT_EQ(at, err.size()) << err;
        }
    }
}

TEST_F(Batch, FoldersAreMadeWhenMissing) {
    write_file(dir / "song.mod", busy_module("M.K.", 3));
    write_file(dir / "two.mod", busy_module("M.K.", 4));
    write_file(dir / "file.wav", {'o', 'l', 'd'});
    struct FolderCase {
        std::string arguments;
        int status;
        std::set<std::string> made;  // the files in the folders made
        std::string message;
    };
    const FolderCase cases[] = {
        // A trailing slash names a folder, also for one input.
        {"-o new/ song.mod", 0, {"new/song.wav"}, ""},
        {"song.mod deep/er/", 0, {"deep/er/song.wav"}, ""},
        // Several inputs go into a folder.
        {"-o several song.mod two.mod", 0, {"several/song.wav", "several/two.wav"}, ""},
        {"--stems stems song.mod",
         0,
         {"stems/song-ch01.wav", "stems/song-ch02.wav", "stems/song-ch03.wav", "stems/song-ch04.wav",
          "stems/song-mix.wav"},
         ""},
        // Not where a file is.
        {"-o file.wav/ song.mod", 1, {}, "file.wav/: Not a directory\n"},
        {"-o file.wav/below/ song.mod", 1, {}, "file.wav/below/: Not a directory\n"},
        // Without the slash, one input's output is a file, whose name says its format.
        {"-o newname song.mod", 2, {}, "newname: no format of that name"},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(shell("$R -n 1000 " + c.arguments + " 2>err.txt"), c.status);
        std::set<std::string> made;
        for (const auto& [name, bytes] : files(dir)) {
            if (name.find('/') != std::string::npos) made.insert(name);
        }
        EXPECT_EQ(made, c.made);
        const std::string err = read_text(dir / "err.txt");
        if (c.message.empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        }
        for (const char* folder : {"new", "deep", "several", "stems"}) fs::remove_all(dir / folder);
    }
}

TEST_F(Batch, NoClobberLeavesWhatExistsAndSaysSo) {
    write_file(dir / "song.mod", busy_module("M.K.", 3));
    write_file(dir / "two.mod", busy_module("M.K.", 4));
    fs::create_directories(dir / "out");
    write_file(dir / "out/song.wav", {'o', 'l', 'd'});
    write_file(dir / "kept.wav", {'o', 'l', 'd'});
    write_file(dir / "rows.txt", {'o', 'l', 'd'});
    const std::string program = RENDERER;

    EXPECT_EQ(shell("$R -N -n 1000 -o out song.mod two.mod 2>err.txt"), 0);
    EXPECT_EQ(read_text(dir / "out/song.wav"), "old");
    EXPECT_EQ(read_text(dir / "err.txt"), program + ": out/song.wav: exists; left as it is (--no-clobber)\n");
    ASSERT_EQ(shell("$R -n 1000 two.mod two.wav"), 0);
    EXPECT_TRUE(read_file(dir / "out/two.wav") == read_file(dir / "two.wav"));

    // One file, and a timeline beside a new one.
    EXPECT_EQ(shell("$R --no-clobber -n 1000 -t rows.txt song.mod kept.wav 2>err.txt"), 0);
    EXPECT_EQ(read_text(dir / "kept.wav"), "old");
    EXPECT_EQ(read_text(dir / "rows.txt"), "old");
    EXPECT_EQ(read_text(dir / "err.txt"), program + ": kept.wav: exists; left as it is (--no-clobber)\n" + program +
                                              ": rows.txt: exists; left as it is (--no-clobber)\n");
    EXPECT_EQ(shell("$R -N -n 1000 -t rows.txt song.mod new.wav 2>err.txt"), 0);
    EXPECT_TRUE(fs::exists(dir / "new.wav"));
    EXPECT_EQ(read_text(dir / "rows.txt"), "old");
    // Without it, the files are replaced.
    EXPECT_EQ(shell("$R -n 1000 -o out song.mod 2>err.txt"), 0);
    EXPECT_NE(read_text(dir / "out/song.wav"), "old");
}

TEST_F(Batch, AnInterruptOfSeveralRendersAtOnceLeavesNoFileBehind) {
    fs::create_directories(dir / "out");
    write_file(dir / "out/a.wav", {'o', 'l', 'd'});
    std::vector<std::string> arguments = {RENDERER, "-j", "3", "-n", "1073741814", "-o", (dir / "out").string()};
    for (const char* name : {"a.mod", "b.mod", "c.mod"}) {
        write_file(dir / name, busy_module("M.K.", 5));
        arguments.push_back((dir / name).string());
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        // The terminal's signals as a program in the foreground gets them.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t terminal_signals;
        sigemptyset(&terminal_signals);
        sigaddset(&terminal_signals, SIGINT);
        sigaddset(&terminal_signals, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &terminal_signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t child;
        ASSERT_EQ(posix_spawn(&child, RENDERER, nullptr, &attributes, argv.data(), environ), 0);
        posix_spawnattr_destroy(&attributes);
        // The three renders' temporary files beside the old a.wav.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (names(dir / "out").size() < 4 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(names(dir / "out").size(), 4u) << "three temporary files at once";
        kill(child, signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(names(dir / "out"), std::set<std::string>{"a.wav"});
        EXPECT_EQ(read_text(dir / "out/a.wav"), "old");
    }
}

}  // namespace
