// SPDX-License-Identifier: MIT
// Where the renderer's sound goes: pipes, folders of files, the four formats decoded
// back, the stems of one pass, the loop point, and the messages of outputs that fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "module_builder.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Renders small modules through the shell, or by starting the renderer directly, and compares what
// arrives in files, pipes and terminals. Most checks set one render against another: a pipe
// against a file, a stem against a muted render, a decoded format against the plain WAV. The
// failure tests look at three things together: the exit status, the exact message, and the folder
// afterwards, where an old output must be intact and no temporary file left. The fixture owns the
// folder and a ready song.mod; its `shell` works inside that folder, so messages carry short
// relative names.
constexpr bool RATE_48 = OUTPUT_RATE == 48000;

// The samples of a sound file as libsndfile decodes it, with its rate and channels.
struct Decoded {
    // Interleaved, left then right for stereo, so the count is frames times channels.
    std::vector<int16_t> samples;
    int rate = 0;
    int channels = 0;
    // The container type without the sample encoding. It stays 0 when the file could not be
    // opened, which matches none of the formats the tests expect here.
    int major_format = 0;
};

// Returns a value, so it cannot use the ASSERT macros, which return nothing. A file that does not
// open is recorded as a failure and comes back empty, and the caller's own comparisons fail after
// it.
Decoded decode(const fs::path& path) {
    SF_INFO info = {};
    Decoded decoded;
    // libsndfile wants the format field zero when it opens a file for reading, hence the cleared
    // structure.
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // With no file handle to ask, sf_strerror(nullptr) gives the reason of the last failed
        // open.
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return decoded;
    }
    decoded.rate = info.samplerate;
    decoded.channels = info.channels;
    decoded.major_format = info.format & SF_FORMAT_TYPEMASK;
    // Read to the end: a FLAC file written into a pipe does not know its length.
    std::vector<int16_t> chunk(4096 * size_t(info.channels));
    // The call counts frames, not samples. 20000 stereo frames arrive as four chunks of 4096 and
    // one of 3616, and from the last one only 3616 x 2 = 7232 samples are taken; the rest of the
    // buffer still holds the chunk before.
    for (sf_count_t got; (got = sf_readf_short(file, chunk.data(), 4096)) > 0;) {
        decoded.samples.insert(decoded.samples.end(), chunk.begin(), chunk.begin() + got * info.channels);
    }
    sf_close(file);
    return decoded;
}

// The sample data of a WAV file written by the renderer: its data chunk.
std::vector<int16_t> wav_samples(const fs::path& path) {
    const std::vector<uint8_t> bytes = riff_chunk(read_file(path), "data");
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t k = 0; k < samples.size(); ++k) samples[k] = int16_t(bytes[2 * k] | bytes[2 * k + 1] << 8);
    return samples;
}

// Each test gets its own folder with an eight-channel song.mod in it. Tests may overwrite that
// file, and `module` keeps its full path for the one that starts the renderer without `shell`.
class Outputs : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("outputs_test_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        module = path("song.mod");
        write_file(module, busy_module("8CHN", 11));
    }
    void TearDown() override {
        // A test may have taken the folders' write permission away.
        std::error_code ignored;
        // Emptying a folder needs write and search permission on the folder itself, so the top one
        // is restored before the walk and the entries during it. Errors are ignored here, but
        // remove_all throws if something still cannot be removed.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& entry : fs::recursive_directory_iterator(dir, ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        }
        fs::remove_all(dir);
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Runs `command` in the test's folder through the shell, `R` standing for the
    // renderer; returns the shell's exit status.
    int shell(std::string command) const {
        // A plain text replacement before the shell sees the command, so `$R` also works inside
        // single quotes, where the shell would not expand a variable. The renderer's path must not
        // contain `$R` itself, or the loop would not end.
        for (size_t at; (at = command.find("$R")) != std::string::npos;) command.replace(at, 2, RENDERER);
        const int status = std::system(("cd " + dir.string() + " && " + command).c_str());
        // For a pipeline this is the status of its last command, usually `cat`, not the
        // renderer's. Tests that expect a failure therefore write `$?` or PIPESTATUS into a file.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Lists one level, hidden files included, so a leftover temporary file shows up whatever its
    // name is.
    std::set<std::string> names(const fs::path& folder) const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
        return found;
    }

    fs::path dir;
    std::string module;
};

TEST_F(Outputs, AWavThroughAPipeCarriesItsSizesAndEqualsTheFileRender) {
    ASSERT_EQ(shell("$R -q song.mod file.wav"), 0);
    // Neither end can be rewound here: the module comes in through a pipe and the sound leaves
    // through one. The header sizes have to be right when first written, since nothing can go back
    // to fill them in.
    ASSERT_EQ(shell("cat song.mod | $R -q - - | cat > piped.wav"), 0);
    ASSERT_EQ(shell("$R -q -i -f aiff song.mod file.aiff && $R -q -i -f aiff song.mod - | cat > piped.aiff"), 0);
    const std::string file = read_text(dir / "file.wav");
    ASSERT_GT(file.size(), 44u + 65536u);  // longer than a pipe holds
    // Compared inside EXPECT_TRUE so that a difference does not print both files in full.
    EXPECT_TRUE(read_text(dir / "piped.wav") == file);
    EXPECT_TRUE(read_text(dir / "piped.aiff") == read_text(dir / "file.aiff"));
}

TEST_F(Outputs, AReaderThatClosesEarlyEndsTheRenderWithOneMessage) {
    // PIPESTATUS belongs to bash, while std::system starts sh, so bash is called by name. `head`
    // leaves after 100 bytes and the renderer's later writes fail.
    ASSERT_EQ(shell("bash -c '$R -q song.mod - 2>err.txt | head -c 100 >/dev/null; echo ${PIPESTATUS[0]} >status.txt'"),
              0);
    // A renderer killed by SIGPIPE would give 128 + 13 = 141. The 1 shows that it saw the failed
    // write itself and could report it.
    EXPECT_EQ(read_text(dir / "status.txt"), "1\n");
    EXPECT_EQ(read_text(dir / "err.txt"),
              std::string(RENDERER) + ": standard output: could not write the output: Broken pipe\n");
}

TEST_F(Outputs, EachFormatDecodesToTheSamplesOfTheWav) {
    ASSERT_EQ(shell("$R -q -i -n 20000 song.mod out.wav"), 0);
    const std::vector<int16_t> expected = wav_samples(dir / "out.wav");
    ASSERT_EQ(expected.size(), 40000u);
    struct FormatCase {
        std::string arguments;
        std::string file;
        int major_format;  // 0: raw
    };
    const FormatCase cases[] = {
        {"song.mod out.flac", "out.flac", SF_FORMAT_FLAC},
        {"-f flac song.mod flac.wav", "flac.wav", SF_FORMAT_FLAC},
        {"song.mod OUT.AIFF", "OUT.AIFF", SF_FORMAT_AIFF},
        {"song.mod out.aif", "out.aif", SF_FORMAT_AIFF},
        {"-f wav song.mod wav.flac", "wav.flac", SF_FORMAT_WAV},
        {"-f wav song.mod out.unknown", "out.unknown", SF_FORMAT_WAV},
        {"song.mod out.raw", "out.raw", 0},
        {"-f raw song.mod raw.wav", "raw.wav", 0},
        {"-f flac song.mod - | cat > piped.flac", "piped.flac", SF_FORMAT_FLAC},
        {"-f raw song.mod - | cat > piped.raw", "piped.raw", 0},
        {"song.mod | cat > piped", "piped", SF_FORMAT_WAV},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        ASSERT_EQ(shell("$R -q -i -n 20000 " + c.arguments), 0);
        if (c.major_format == 0) {
            // Headerless 16-bit little-endian stereo: the WAV's data as it is.
            const std::vector<uint8_t> raw = read_file(dir / c.file);
            EXPECT_TRUE(raw == riff_chunk(read_file(dir / "out.wav"), "data"));
            continue;
        }
        const Decoded decoded = decode(dir / c.file);
        EXPECT_EQ(decoded.major_format, c.major_format);
        EXPECT_EQ(decoded.rate, RATE_48 ? 48000 : 24000);
        EXPECT_EQ(decoded.channels, 2);
        EXPECT_TRUE(decoded.samples == expected);
    }
}

TEST_F(Outputs, StemsAreTheMutedRendersAndTheMixThePlainRender) {
    fs::create_directory(dir / "stems");
    struct StemsCase {
        std::string options;
        uint32_t mute_mask;
    };
    // The options are pasted in front of further arguments, so each ends in a space. A set bit
    // mutes: 0x24 is bits 2 and 5, the third and sixth channels.
    const StemsCase cases[] = {{"", 0}, {"-i -n 30000 ", 0}, {"-n 30000 -m 0x24 ", 0x24}};
    for (const StemsCase& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(shell("$R -q " + c.options + "--stems stems song.mod"), 0);
        std::set<std::string> expected_names = {"song-mix.wav"};
        for (int n = 1; n <= 8; ++n) expected_names.insert("song-ch0" + std::to_string(n) + ".wav");
        // The whole set is compared, so muted channels must have their file too and no temporary
        // file may remain.
        EXPECT_EQ(names(dir / "stems"), expected_names);
        ASSERT_EQ(shell("$R -q " + c.options + "song.mod mix.wav"), 0);
        EXPECT_TRUE(read_text(dir / "stems/song-mix.wav") == read_text(dir / "mix.wav")) << "the mix";
        for (int n = 0; n < 8; ++n) {
            // Mutes all channels but `n`, on top of those the case mutes. For n = 0 and no mask
            // that is 0xFFFFFFFE; for n = 2 with 0x24 all bits are set, so that stem must equal a
            // fully muted render.
            const uint32_t mask = c.mute_mask | ~(uint32_t(1) << n);
            ASSERT_EQ(shell("$R -q " + c.options + "--mute " + std::to_string(mask) + " song.mod alone.wav"), 0);
            EXPECT_TRUE(read_text(dir / ("stems/song-ch0" + std::to_string(n + 1) + ".wav")) ==
                        read_text(dir / "alone.wav"))
                << "channel " << n;
        }
        // Starts the next case with an empty folder; otherwise stems left from this one could pass
        // for its output.
        fs::remove_all(dir / "stems");
        fs::create_directory(dir / "stems");
    }
}

TEST_F(Outputs, AnInterruptedRenderOfStemsLeavesNoFileBehind) {
    struct StemsCase {
        std::string signature;
        int channels;
        const char* rules;  // 32 channels under the trackers' rules only
    };
    const StemsCase cases[] = {{"8CHN", 8, "player"}, {"32CH", 32, "tracker"}};
    for (const StemsCase& c : cases) {
        SCOPED_TRACE(c.signature);
        // Speed 1: a row per tick, 8,192 rows in the song, so the timeline grows fast.
        write_file(dir / "song.mod", ModuleBuilder(c.signature, c.channels)
                                         .orders(std::vector<int>(128, 0))
                                         .sample(1, {.data = constant_data(100, 50)})
                                         .cell(0, 0, 0, {.period = 428, .sample = 1, .effect = 0xF, .param = 1})
                                         .file());
        fs::remove_all(dir / "stems");
        fs::create_directory(dir / "stems");
        write_file(dir / "stems/song-mix.wav", {'o', 'l', 'd'});
        fs::remove(path("rows"));
        ASSERT_EQ(mkfifo(path("rows").c_str(), 0600), 0);
        // The timeline goes into a FIFO that nobody reads and that holds one page: the
        // render stops there with a temporary file for each channel and the mix, until the
        // signal ends it.
        const int reader = open(path("rows").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        fcntl(reader, F_SETPIPE_SZ, 4096);
        const std::string stems = path("stems");
        const std::string rows = path("rows");
        const char* argv[] = {RENDERER, "--rules",    c.rules,        "--stems", stems.c_str(),
                              "-t",     rows.c_str(), module.c_str(), nullptr};
        pid_t child;
        ASSERT_EQ(posix_spawn(&child, RENDERER, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        const size_t files = size_t(c.channels) + 2;  // the temporary ones and the old mix
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (names(dir / "stems").size() < files && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(names(dir / "stems").size(), files)
            << "the temporary files of the channels and the mix, and the old mix";
        kill(child, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(reader);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_EQ(names(dir / "stems"), std::set<std::string>{"song-mix.wav"});
        EXPECT_EQ(read_text(dir / "stems/song-mix.wav"), "old");
    }
}

// The renderer's argument vector for posix_spawn: its path, `arguments`, a null.
std::vector<char*> renderer_argv(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(RENDERER));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Starts the renderer with `arguments` in `folder`, its standard output a pipe of one page
// that nobody reads, with only `room` bytes free: its sample lines wait there once they do
// not fit, with every output of the render open. Sets `reader` to the pipe's end to keep
// open meanwhile; with `input`, sets it to a pipe that is the renderer's standard input.
// Returns the renderer, or -1.
pid_t start_held_at_sample_lines(const std::vector<std::string>& arguments, const std::string& folder, size_t room,
                                 int& reader, int* input = nullptr) {
    int ends[2];
    int input_ends[2] = {-1, -1};
    if (pipe(ends) != 0 || (input && pipe(input_ends) != 0)) return -1;
    reader = ends[0];
    constexpr int PAGE = 4096;
    if (fcntl(ends[1], F_SETPIPE_SZ, PAGE) != PAGE) return -1;
    const std::string filling(PAGE - room, 'x');
    if (write(ends[1], filling.data(), filling.size()) != ssize_t(filling.size())) return -1;
    std::vector<char*> argv = renderer_argv(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    if (input) {
        posix_spawn_file_actions_adddup2(&actions, input_ends[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, input_ends[1]);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t terminating;
    sigemptyset(&terminating);
    sigaddset(&terminating, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &terminating);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    if (posix_spawn(&child, RENDERER, &actions, &attributes, argv.data(), environ) != 0) child = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (input) {
        close(input_ends[0]);
        *input = input_ends[1];
    }
    return child;
}

// Whether a thread of `process` waits in a write to its standard output.
bool writes_to_standard_output(pid_t process) {
    const fs::path tasks = "/proc/" + std::to_string(process) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        // The system call's number and its first argument, the descriptor.
        std::ifstream call(task.path() / "syscall");
        std::string number, descriptor;
        if (call >> number >> descriptor && number == std::to_string(SYS_write) && descriptor == "0x1") return true;
    }
    return false;
}

// How many of `names` begin with a dot, as the renderer's temporary files do.
size_t hidden_names(const std::set<std::string>& names) {
    size_t hidden = 0;
    for (const std::string& name : names) hidden += name[0] == '.' ? 1 : 0;
    return hidden;
}

// The most outputs that a render has open at once, by the trackers' rules, which read 32
// channels: the stems of 32 channels, the mix and the timeline. A signal removes all 34 of
// their temporary files. In a batch (which writes no timeline) whose earlier inputs have put
// their files in place, it removes the last one's 33, and the files that the others made
// stay; with two renders at once, it removes the 66 of both.
TEST_F(Outputs, AnInterruptRemovesTheTemporaryFilesOfTheMostOutputs) {
    const std::vector<uint8_t> module = ModuleBuilder("32CH", 32)
                                            .orders({0})
                                            .sample(1, {.volume = 64, .data = ramp_data(200)})
                                            .cell(0, 0, 31, {.period = 428, .sample = 1})
                                            .file();
    for (const char* name : {"a.mod", "b.mod", "c.mod"}) write_file(dir / name, module);
    // The sample lines of the module.
    ASSERT_EQ(shell("$R -v --rules tracker -n 1 a.mod /dev/null >lines.txt"), 0);
    const size_t lines = read_text(dir / "lines.txt").size();
    ASSERT_GT(lines, 31u);
    std::set<std::string> committed = {"c-mix.wav"};
    for (const char* stem : {"a", "b"}) {
        for (int channel = 1; channel <= 32; ++channel) {
            committed.insert(std::string(stem) + (channel < 10 ? "-ch0" : "-ch") + std::to_string(channel) + ".wav");
        }
        committed.insert(std::string(stem) + "-mix.wav");
    }
    const std::vector<std::string> stems = {"-v", "--rules", "tracker", "-n", "1000", "--stems", "stems"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), stems.begin(), stems.end());
        return more;
    };
    struct InterruptCase {
        const char* what;
        std::vector<std::string> arguments;
        size_t room;  // for the sample lines of the inputs before the last
        size_t temporary_files;
        std::set<std::string> left;  // in the folder at the end
        // The last input comes from standard input once the render before it waits in its
        // sample lines: a render whose lines wait behind another's would otherwise finish.
        bool last_from_input = false;
    };
    const InterruptCase cases[] = {
        {"one input with its timeline", with({"-t", "stems/rows.txt", "c.mod"}), 0, 34, {"c-mix.wav"}},
        {"the last of three inputs", with({"a.mod", "b.mod", "c.mod"}), 2 * lines + lines / 2, 33, committed},
        {"two inputs at once", with({"-j", "2", "a.mod", "-"}), 0, 66, {"c-mix.wav"}, true},
    };
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder of the case's own, holding a file that the render would replace.
        fs::remove_all(dir / "stems");
        fs::create_directory(dir / "stems");
        write_file(dir / "stems/c-mix.wav", {'o', 'l', 'd'});
        int reader = -1;
        int input = -1;
        const pid_t child =
            start_held_at_sample_lines(c.arguments, dir.string(), c.room, reader, c.last_from_input ? &input : nullptr);
        ASSERT_GT(child, 0);
        // A guard against a render that never gets there, not a budget.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        const auto wait_for = [&](auto done) {
            while (!done() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        if (c.last_from_input) {
            wait_for([&] { return names(dir / "stems").size() == 1 + 33 && writes_to_standard_output(child); });
            EXPECT_TRUE(writes_to_standard_output(child));
            EXPECT_EQ(write(input, module.data(), module.size()), ssize_t(module.size()));
            close(input);
        }
        wait_for([&] { return names(dir / "stems").size() >= c.left.size() + c.temporary_files; });
        EXPECT_EQ(hidden_names(names(dir / "stems")), c.temporary_files);
        kill(child, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(reader);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_EQ(names(dir / "stems"), c.left);
        EXPECT_EQ(read_text(dir / "stems/c-mix.wav"), "old");
    }
}

TEST_F(Outputs, AFolderTakesEachInputAndAFailedOneLetsTheOthersRender) {
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "other");
    write_file(dir / "mod.second", busy_module("M.K.", 4));
    write_file(dir / "bad.mod", std::vector<uint8_t>(100, 'x'));
    write_file(dir / "other/song.mod", busy_module("M.K.", 4));
    ASSERT_EQ(shell("$R -q -n 1000 -o out song.mod bad.mod mod.second other/song.mod 2>err.txt; echo $? >status.txt"),
              0);
    EXPECT_EQ(read_text(dir / "status.txt"), "1\n");
    EXPECT_EQ(names(dir / "out"), (std::set<std::string>{"song.wav", "second.wav"}));
    EXPECT_EQ(read_text(dir / "err.txt"),
              std::string(RENDERER) + ": bad.mod: not a module but a text file (too short for a module header)\n" +
                  RENDERER + ": out/song.wav: is the output of an earlier input; not writing over it\n");
    ASSERT_EQ(shell("$R -q -n 1000 song.mod one.wav && $R -q -n 1000 -f flac song.mod out"), 0);
    EXPECT_TRUE(read_text(dir / "out/song.wav") == read_text(dir / "one.wav"));
    EXPECT_TRUE(fs::exists(dir / "out/song.flac"));
}

// A batch fails when any of its inputs failed, also when the last one rendered.
TEST_F(Outputs, ABatchWithAFailedInputFailsWhenItsLastInputRenders) {
    fs::create_directories(dir / "out");
    write_file(dir / "bad.mod", std::vector<uint8_t>(100, 'x'));
    ASSERT_EQ(shell("$R -q -n 1000 -o out bad.mod song.mod 2>err.txt; echo $? >status.txt"), 0);
    EXPECT_EQ(read_text(dir / "status.txt"), "1\n");
    EXPECT_EQ(names(dir / "out"), std::set<std::string>{"song.wav"});
    ASSERT_EQ(shell("$R -q -n 1000 --stems out missing.mod song.mod 2>err.txt; echo $? >status.txt"), 0);
    EXPECT_EQ(read_text(dir / "status.txt"), "1\n");
    EXPECT_EQ(read_text(dir / "err.txt"), std::string(RENDERER) + ": missing.mod: No such file or directory\n");
    EXPECT_TRUE(fs::exists(dir / "out/song-mix.wav"));
}

// The stems go into a folder: onto a file of that name they are refused before any input
// is read, and the file stays as it was; a folder that does not exist is made.
TEST_F(Outputs, StemsAreRefusedAFileAndMakeTheirFolder) {
    write_file(dir / "taken.wav", {'o', 'l', 'd'});
    ASSERT_EQ(shell("$R -q --stems taken.wav song.mod 2>err.txt; echo $? >status.txt"), 0);
    EXPECT_EQ(read_text(dir / "status.txt"), "1\n");
    EXPECT_EQ(read_text(dir / "err.txt"), std::string(RENDERER) + ": taken.wav: not a folder\n");
    EXPECT_EQ(read_text(dir / "taken.wav"), "old");
    EXPECT_EQ(names(dir), (std::set<std::string>{"song.mod", "taken.wav", "err.txt", "status.txt"}));
    ASSERT_EQ(shell("$R -q -n 1000 --stems made song.mod 2>err.txt; echo $? >status.txt"), 0);
    EXPECT_EQ(read_text(dir / "status.txt"), "0\n") << read_text(dir / "err.txt");
    EXPECT_TRUE(fs::exists(dir / "made/song-mix.wav"));
}

// Standard input takes what a file takes: up to 2,147,483,647 bytes, a module at its start
// rendering as the file does; a byte more is too large, through standard input (a pipe) as
// in a file (a sparse one, of zeros that the disk does not hold).
TEST_F(Outputs, StandardInputIsAsLongAsAFileMayBe) {
    const std::string module_then_zeros = "(cat song.mod; head -c $((%LENGTH% - $(stat -c %s song.mod))) /dev/zero) | ";
    const auto piped = [&](long long length) {
        std::string command = module_then_zeros;
        command.replace(command.find("%LENGTH%"), 8, std::to_string(length));
        return command;
    };
    ASSERT_EQ(shell(piped(2147483647) + "$R -q -n 1000 - in.wav 2>err.txt; echo $? >status.txt"), 0);
    EXPECT_EQ(read_text(dir / "status.txt"), "0\n") << read_text(dir / "err.txt");
    ASSERT_EQ(shell("$R -q -n 1000 song.mod file.wav"), 0);
    EXPECT_TRUE(read_text(dir / "in.wav") == read_text(dir / "file.wav"));
    const std::string refusal = ": too large for a module image\n";
    ASSERT_EQ(shell(piped(2147483648) + "$R -q -n 1000 - out.wav 2>err.txt; echo $? >status.txt"), 0);
    EXPECT_EQ(read_text(dir / "status.txt"), "1\n");
    EXPECT_EQ(read_text(dir / "err.txt"), std::string(RENDERER) + ": standard input" + refusal);
    write_file(dir / "too_long.mod", read_file(module));
    fs::resize_file(dir / "too_long.mod", 2147483648ull);
    ASSERT_EQ(shell("$R -q -n 1000 too_long.mod out.wav 2>err.txt; echo $? >status.txt"), 0);
    EXPECT_EQ(read_text(dir / "status.txt"), "1\n");
    EXPECT_EQ(read_text(dir / "err.txt"), std::string(RENDERER) + ": too_long.mod" + refusal);
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

// Runs the renderer with standard error on a terminal of its own; returns what the
// terminal showed.
std::string on_terminal(const std::vector<std::string>& arguments, const std::string& folder) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return "no terminal";
    const std::string side = ptsname(terminal);
    std::vector<char*> argv = renderer_argv(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, side.c_str(), O_RDWR, 0);
    pid_t child;
    const int spawned = posix_spawn(&child, RENDERER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return "not started";
    int status = 0;
    waitpid(child, &status, 0);
    // The terminal keeps what was written after the writer is gone, and gives EIO once
    // it is read out.
    std::string shown;
    char buffer[4096];
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, size_t(got));
    close(terminal);
    return shown;
}

TEST_F(Outputs, ATerminalShowsTheProgressOfAFolderAndRefusesToTakeTheSound) {
    fs::create_directories(dir / "out");
    write_file(dir / "two.mod", busy_module("M.K.", 4));
    const std::string progress = on_terminal({"-q", "-n", "100", "-o", "out", "song.mod", "two.mod"}, dir.string());
    EXPECT_EQ(progress, "[1/2] song.mod\r\n[2/2] two.mod\r\n");
    // Standard error not a terminal: no progress.
    ASSERT_EQ(shell("$R -q -n 100 -o out song.mod two.mod 2>err.txt"), 0);
    EXPECT_EQ(read_text(dir / "err.txt"), "");

    // Sound is not written onto a terminal: with no output and standard output a
    // terminal, the command line is refused.
    ASSERT_EQ(shell("script -qec '$R song.mod' /dev/null >typescript.txt; echo $? >status.txt"), 0);
    EXPECT_EQ(read_text(dir / "status.txt"), "2\n");
    EXPECT_NE(read_text(dir / "typescript.txt").find(": expected OUT: standard output is a terminal"),
              std::string::npos)
        << read_text(dir / "typescript.txt");
}

TEST_F(Outputs, InfoAndTheTimelineGiveTheEndOfOnePassAndTheLoopPoint) {
    // Rows 0-3 of order 0, a break on row 3 to row 2 of order 1, its rows 2 and 3,
    // then row 2 of order 0 again, first started at 960 + 2 rows of 5,760 frames.
    write_file(dir / "break.mod", ModuleBuilder("M.K.")
                                      .orders({0, 0})
                                      .sample(1, {.data = constant_data(100, 50)})
                                      .cell(0, 0, 0, {.period = 428, .sample = 1})
                                      .cell(0, 3, 0, {.effect = 0xD, .param = 2})
                                      .file());
    // Six rows play before one repeats: 960 + 6 x 5760 = 35520. The three loop fields are order,
    // row and frame, and 960 + 2 x 5760 = 12480.
    const std::string end_line = RATE_48 ? "# end 35520 loop 0 2 12480\n" : "# end 17760 loop 0 2 6240\n";
    // With `-n 1000` the render stops long before the song's end, yet the last line must be the
    // same: it describes the song, not the part rendered.
    for (const char* length : {"", "-n 1000 "}) {
        SCOPED_TRACE(length);
        ASSERT_EQ(shell(std::string("$R -q ") + length + "-t rows.txt break.mod out.wav"), 0);
        const std::string timeline = read_text(dir / "rows.txt");
        // Guards the subtraction below, which would wrap on a timeline shorter than the expected
        // line.
        ASSERT_GE(timeline.size(), end_line.size());
        EXPECT_EQ(timeline.substr(timeline.size() - end_line.size()), end_line);
    }
    ASSERT_EQ(shell("$R --info break.mod >info.txt"), 0);
    EXPECT_NE(read_text(dir / "info.txt")
                  .find(RATE_48 ? "  end: frame 35520\n  loop: order 0, row 2, frame 12480\n"
                                : "  end: frame 17760\n  loop: order 0, row 2, frame 6240\n"),
              std::string::npos)
        << read_text(dir / "info.txt");

    // No row starts twice within 30 minutes: no loop.
    write_file(dir / "endless.mod", ModuleBuilder("M.K.")
                                        .orders(std::vector<int>(128, 0))
                                        .sample(1, {.data = constant_data(100, 50)})
                                        .cell(0, 0, 0, {.effect = 0xF, .param = 0x1F})
                                        .cell(0, 0, 1, {.effect = 0xF, .param = 0x20})
                                        .file());
    ASSERT_EQ(shell("$R -q -n 10 -t rows.txt endless.mod out.wav"), 0);
    // The whole file is this one line, because no row starts within the first 10 frames.
    EXPECT_EQ(read_text(dir / "rows.txt"), RATE_48 ? "# end 86400000 loop - - -\n" : "# end 43200000 loop - - -\n");
}

TEST_F(Outputs, EveryNameIsShownWithItsControlBytesAsQuestionMarks) {
    const std::string hostile = "a\x1b]0;X\a.mod";
    fs::copy_file(module, dir / hostile);
    ASSERT_EQ(shell("$R --info '" + hostile + "' >info.txt"), 0);
    EXPECT_EQ(read_text(dir / "info.txt").substr(0, 12), "a?]0;X?.mod\n");
    struct NameCase {
        std::string arguments;
        std::string message;
    };
    const NameCase cases[] = {
        {"'b\x1b[2J.mod' out.wav", "b?[2J.mod: No such file or directory\n"},
        {"song.mod 'no\x1b[2J/out.wav'", "no?[2J/out.wav: No such file or directory\n"},
        {"-t 'no\x1b[2J/rows' song.mod out.wav", "no?[2J/rows: No such file or directory\n"},
        {"-o '" + hostile + "' song.mod song.mod", "\n"},  // a usage error: the name is not printed
        // The folder is made when missing: not below a file.
        {"--stems 'song.mod/no\x7f' song.mod", "song.mod/no?: Not a directory\n"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        shell("$R -q " + c.arguments + " 2>err.txt");
        const std::string err = read_text(dir / "err.txt");
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        for (const char byte : err) EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f)) << int(byte);
    }
}

TEST_F(Outputs, AFolderThatCannotBeWrittenIsNamedForItsTemporaryFile) {
    // An existing output that anyone may write, in a folder that its user cannot write.
    fs::create_directories(dir / "locked");
    write_file(dir / "locked/out.wav", {'o', 'l', 'd'});
    // The file itself is open to all, so a refusal can come only from the folder. The outer folder
    // and the module are opened up as well, since another user has to reach and read them.
    fs::permissions(dir / "locked/out.wav", fs::perms::all);
    fs::permissions(dir, fs::perms::all);
    fs::permissions(dir / "song.mod", fs::perms::all);
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Permissions do not hold for root, who renders here as nobody.
    const std::string as_user = geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    // `setpriv` covers the renderer alone. The shell opens err.txt and writes status.txt as the
    // user who runs the test.
    ASSERT_EQ(shell(as_user + "$R -q song.mod locked/out.wav 2>err.txt; echo $? >status.txt"), 0);
    EXPECT_EQ(read_text(dir / "status.txt"), "1\n");
    EXPECT_EQ(read_text(dir / "err.txt"),
              std::string(RENDERER) +
                  ": locked/out.wav: cannot make the temporary file beside it in locked: Permission denied\n");
    EXPECT_EQ(read_text(dir / "locked/out.wav"), "old");
}

TEST_F(Outputs, AFileThatItsUserMayNotWriteIsKept) {
    // A folder that anyone may write, with a file that no one may write but root.
    write_file(dir / "kept.wav", {'o', 'l', 'd'});
    // Replacing a file by renaming another over it needs permission on the folder, not on the
    // file. In this writable folder the rename would succeed, so the renderer has to respect the
    // file's own mode.
    fs::permissions(dir / "kept.wav", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir, fs::perms::all);
    fs::permissions(dir / "song.mod", fs::perms::all);
    // Permissions do not hold for root, who renders here as nobody.
    const std::string as_user = geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    ASSERT_EQ(shell(as_user + "$R -q song.mod kept.wav 2>err.txt; echo $? >status.txt"), 0);
    EXPECT_EQ(read_text(dir / "status.txt"), "1\n");
    EXPECT_EQ(read_text(dir / "err.txt"), std::string(RENDERER) + ": kept.wav: Permission denied\n");
    EXPECT_EQ(read_text(dir / "kept.wav"), "old");
    EXPECT_EQ(names(dir), (std::set<std::string>{"song.mod", "kept.wav", "err.txt", "status.txt"}));
}

TEST_F(Outputs, ANameAsLongAsTheFolderTakesIsWritten) {
    ASSERT_EQ(shell("$R -q -n 3000 song.mod short.wav"), 0);
    // 255 bytes, the most that a name has here; its temporary file's name would be longer.
    const std::string name = std::string(251, 'n') + ".wav";
    // The second round finds the file already there, so both creating and replacing are tried with
    // the longest name.
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE(time == 1 ? "a new file" : "over the file made first");
        ASSERT_EQ(shell("$R -q -n 3000 song.mod " + name), 0);
        EXPECT_TRUE(read_text(dir / name) == read_text(dir / "short.wav"));
        EXPECT_EQ(names(dir), (std::set<std::string>{"song.mod", "short.wav", name}));
    }
}

TEST_F(Outputs, AFullDiskGivesTheSystemsReasonAndLeavesTheOldFile) {
    // A device that is always full, written directly.
    ASSERT_EQ(shell("$R -q song.mod /dev/full 2>err.txt; echo $? >status.txt"), 0);
    // /dev/full accepts the open and fails each write with ENOSPC, so the error comes up during
    // writing.
    EXPECT_EQ(read_text(dir / "status.txt"), "1\n");
    EXPECT_EQ(read_text(dir / "err.txt"),
              std::string(RENDERER) + ": /dev/full: could not write the output: No space left on device\n");

    // A small file system of its own, in a mount namespace: the temporary file fills it.
    fs::create_directories(dir / "small");
    // The render of this module is longer than 64 KiB, so it cannot fit. The mount vanishes with
    // its namespace, so the folder's names and the old file's content are copied out by the script
    // itself; `ls -A` would also list a hidden temporary file.
    const std::string script =
        "mount -t tmpfs -o size=64k tmpfs small || exit 99; printf old >small/out.wav; "
        "$R -q song.mod small/out.wav 2>err.txt; echo $? >status.txt; ls -A small >names.txt; "
        "cat small/out.wav >after.txt";
    // The script stands in single quotes and so must contain none. They also leave `$?` to the
    // inner shell, while `$R` is already replaced. `-r` maps the user to root inside the
    // namespace, which the mount needs.
    const int status = shell("unshare -rm sh -c '" + script + "' 2>/dev/null");
    if (status != 0) GTEST_SKIP() << "no mount namespace here (unshare -rm): the full file system is not tried";
    EXPECT_EQ(read_text(dir / "status.txt"), "1\n");
    EXPECT_EQ(read_text(dir / "err.txt"),
              std::string(RENDERER) + ": small/out.wav: could not write the output: No space left on device\n");
    EXPECT_EQ(read_text(dir / "names.txt"), "out.wav\n");
    EXPECT_EQ(read_text(dir / "after.txt"), "old");
}

}  // namespace
