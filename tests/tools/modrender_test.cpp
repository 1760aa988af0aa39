// SPDX-License-Identifier: MIT
// The offline renderer as a user runs it: its files, its messages and its exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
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
#include "text_files.h"

namespace {

namespace fs = std::filesystem;

constexpr bool RATE_48 = OUTPUT_RATE == 48000;

struct RunResult {
    int status;
    std::string output;  // standard output and standard error together
};

// Runs the renderer with `arguments` through the shell, after the shell commands of
// `shell_prefix` when given, standard input empty.
RunResult run(const std::string& arguments, const std::string& shell_prefix = "") {
    const std::string command = shell_prefix + std::string(RENDERER) + " " + arguments + " </dev/null 2>&1";
    RunResult result{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class Renderer : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("modrender_test_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        module = dir / "busy.mod";
        write_file(module, busy_module("8CHN", 11));
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) const { return (dir / name).string(); }

    // Starts the renderer with `argv`, its standard output going to /dev/null; -1 when it
    // cannot be started.
    static pid_t start_renderer(const char* const* argv) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // The terminal's signals as a program in the foreground gets them, also when the
        // tests were started in the background, which ignores SIGINT and SIGQUIT.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t terminal_signals;
        sigemptyset(&terminal_signals);
        for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&terminal_signals, signal_number);
        posix_spawnattr_setsigdefault(&attributes, &terminal_signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t child;
        const int spawned = posix_spawn(&child, RENDERER, &actions, &attributes, const_cast<char**>(argv), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return -1;
        // SIGQUIT dumps core: none is written, into this folder or any other.
        const struct rlimit no_core = {0, 0};
        prlimit(child, RLIMIT_CORE, &no_core, nullptr);
        return child;
    }

    // Whether the folder comes to hold `count` names or more within a minute.
    bool wait_for_names(size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (names().size() < count) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The names in the test's folder, temporary files included.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir)) found.insert(entry.path().filename().string());
        return found;
    }

    fs::path dir;
    fs::path module;
};

uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

TEST_F(Renderer, WritesExactlyTheFramesOfTheMixer) {
    const int32_t frames = 5000;  // five calls of 960 and a shorter last one
    for (const char* mode : {"", "--interpolate "}) {
        const RunResult result =
            run(std::string(mode) + "--mute 0x5 --frames 5000 " + module.string() + " " + path("out.wav"));
        ASSERT_EQ(result.status, 0) << result.output;
        const std::vector<uint8_t> wav = read_file(path("out.wav"));
        // The header, the frames, and the tags after them.
        const std::vector<uint8_t> tags = riff_chunk(wav, "LIST");
        ASSERT_EQ(wav.size(), 44u + 4u * frames + 8 + tags.size());
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
        EXPECT_EQ(le32(wav, 4), wav.size() - 8);
        EXPECT_EQ(std::string(wav.begin() + 44 + 4 * frames, wav.begin() + 48 + 4 * frames), "LIST");
        EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(le32(wav, 16), 16u);
        EXPECT_EQ(le32(wav, 20), 1u | 2u << 16);  // PCM, two channels
        EXPECT_EQ(le32(wav, 24), RATE_48 ? 48000u : 24000u);
        EXPECT_EQ(le32(wav, 28), RATE_48 ? 192000u : 96000u);  // bytes per second
        EXPECT_EQ(le32(wav, 32), 4u | 16u << 16);
        EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
        EXPECT_EQ(le32(wav, 40), 4u * frames);

        LoadedModule loaded(read_file(module));
        std::vector<uint32_t> expected(size_t(frames), 0);
        for (int32_t done = 0; done < frames; done += MIX_CALL_FRAMES) {
            const int32_t count = frames - done < MIX_CALL_FRAMES ? frames - done : MIX_CALL_FRAMES;
            render_frames(expected.data() + done, loaded.state, 0x5, count, mode[0] != '\0');
        }
        for (int32_t k = 0; k < frames; ++k)
            ASSERT_EQ(le32(wav, 44 + 4 * size_t(k)), expected[size_t(k)]) << "frame " << k;
    }
}

TEST_F(Renderer, PrintsTheSampleLinesAndAcceptsSecondsAndMasks) {
    const RunResult result = run("-v --seconds 0.5 --mute 12 " + module.string() + " " + path("out.wav"));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("sample[ 1] = \t\tlen=7d0\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("sample[1f] = \t\tlen=0\n"), std::string::npos);
    EXPECT_EQ(riff_chunk(read_file(path("out.wav")), "data").size(), RATE_48 ? 96000u : 48000u);
    // Without -v, only errors: nothing.
    EXPECT_EQ(run("--seconds 0.5 " + module.string() + " " + path("out.wav")).output, "");
}

// Seconds whose frame count, taken in floating point, falls just below a whole number
// (0.29 * 48000 is 13919.999...): the renderer rounds to the nearest frame.
TEST_F(Renderer, RoundsSecondsToTheNearestFrame) {
    struct SecondsCase {
        const char* seconds;
        uint32_t frames_48;
        uint32_t frames_24;
    };
    const SecondsCase cases[] = {
        {"0.29", 13920, 6960},
        {"0.57", 27360, 13680},
        {"2.3", 110400, 55200},
        {"0.00003", 1, 1},  // 1.44 and 0.72 frames
    };
    for (const SecondsCase& c : cases) {
        const RunResult result =
            run(std::string("--seconds ") + c.seconds + " " + module.string() + " " + path("out.wav"));
        ASSERT_EQ(result.status, 0) << c.seconds << "\n" << result.output;
        const uint32_t frames = RATE_48 ? c.frames_48 : c.frames_24;
        const std::vector<uint8_t> wav = read_file(path("out.wav"));
        EXPECT_EQ(riff_chunk(wav, "data").size(), 4u * frames) << c.seconds;
        EXPECT_EQ(le32(wav, 40), 4u * frames) << c.seconds;
    }
}

// All 128 order positions are valid, in either form.
TEST_F(Renderer, PlaysASongOf128Positions) {
    for (const char* signature : {"M.K.", ""}) {
        const std::vector<uint8_t> file = ModuleBuilder(signature)
                                              .orders(std::vector<int>(128, 0))
                                              .sample(1, {.data = constant_data(100, 50)})
                                              .cell(0, 0, 0, {.period = 428, .sample = 1})
                                              .cell(0, 0, 1, {.effect = 0xD, .param = 0})  // each position one row
                                              .file();
        write_file(dir / "long.mod", file);
        const RunResult result = run("--timeline " + path("t.txt") + " " + path("long.mod") + " " + path("out.wav"));
        ASSERT_EQ(result.status, 0) << "signature \"" << signature << "\"\n" << result.output;
        std::ifstream timeline(path("t.txt"));
        long long frames = 0;
        int order = -1, row = -1, rows = 0;
        while (timeline >> frames >> order >> row) ++rows;
        EXPECT_EQ(rows, 128) << "signature \"" << signature << "\"";
        EXPECT_EQ(order, 127) << "signature \"" << signature << "\"";
    }
}

TEST_F(Renderer, TimelineDoesNotChangeTheAudio) {
    ASSERT_EQ(run("--frames 20000 " + module.string() + " " + path("a.wav")).status, 0);
    ASSERT_EQ(run("--frames 20000 --timeline " + path("t.txt") + " " + module.string() + " " + path("b.wav")).status,
              0);
    EXPECT_EQ(read_file(path("a.wav")), read_file(path("b.wav")));
    std::ifstream timeline(path("t.txt"));
    long long frames = 0;
    int order = 0, row = 0;
    ASSERT_TRUE(timeline >> frames >> order >> row);
    // The first tick after loading is silent; row 0 starts after it.
    EXPECT_EQ(frames, RATE_48 ? 960 : 480);
    EXPECT_EQ(order, 0);
    EXPECT_EQ(row, 0);
}

TEST_F(Renderer, EndsWhereTheSongComesBackToARowItPlayed) {
    // Two orders of pattern 0 with a break on row 3 to row 2 of the next order:
    // rows 0-3 of order 0, rows 2-3 of order 1, then the break wraps to row 2 of order 0, played already.
    const std::vector<uint8_t> file = ModuleBuilder("M.K.")
                                          .orders({0, 0})
                                          .sample(1, {.data = constant_data(100, 50)})
                                          .cell(0, 0, 0, {.period = 428, .sample = 1})
                                          .cell(0, 3, 0, {.effect = 0xD, .param = 2})
                                          .file();
    write_file(dir / "loop.mod", file);
    const RunResult result = run("--timeline " + path("t.txt") + " " + path("loop.mod") + " " + path("out.wav"));
    ASSERT_EQ(result.status, 0) << result.output;
    std::ifstream timeline(path("t.txt"));
    std::vector<std::pair<int, int>> rows;
    long long frames = 0, last = 0;
    int order = 0, row = 0;
    while (timeline >> frames >> order >> row) {
        rows.emplace_back(order, row);
        last = frames;
    }
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}};
    EXPECT_EQ(rows, expected);
    // Row 1,3 starts after the silent first tick and five rows of six ticks; the file
    // ends one row later, where row 0,2 would start again.
    EXPECT_EQ(last, RATE_48 ? 29760 : 14880);
    EXPECT_EQ(riff_chunk(read_file(path("out.wav")), "data").size(), RATE_48 ? 142080u : 71040u);
}

TEST_F(Renderer, RefusesBadInputWithoutLeavingAFile) {
    write_file(dir / "text.mod", std::vector<uint8_t>(59, 'x'));
    fs::create_directory(dir / "folder.mod");
    // A FIFO without a writer and an endless device would hold the read for ever.
    ASSERT_EQ(mkfifo(path("fifo.mod").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.mod");
    std::vector<uint8_t> no_song = read_file(module);
    no_song[950] = 0;
    write_file(dir / "nosong.mod", no_song);
    // A module under a tag that we do not know, read as 15 samples.
    std::vector<uint8_t> other_tag = read_file(module);
    std::copy_n("M&K!", 4, other_tag.begin() + 1080);
    write_file(dir / "other_tag.mod", other_tag);
    // Cut inside its patterns: three patterns of eight channels, the samples from byte 7228.
    const std::vector<uint8_t> whole = read_file(module);
    write_file(dir / "cut.mod", std::vector<uint8_t>(whole.begin(), whole.begin() + 5000));
    struct BadCase {
        std::string arguments;
        int status;
        std::string message;  // part of the one line on standard error
    };
    std::vector<BadCase> cases = {
        {path("missing.mod") + " " + path("out.wav"), 1, path("missing.mod") + ": No such file or directory"},
        {path("text.mod") + " " + path("out.wav"), 1,
         path("text.mod") + ": not a module but a text file (too short for a module header)\n"},
        {path("nosong.mod") + " " + path("out.wav"), 1, path("nosong.mod") + ": a damaged module (song length is 0)\n"},
        {path("other_tag.mod") + " " + path("out.wav"), 1,
         path("other_tag.mod") +
             ": not a module that this player reads (unknown signature \"M&K!\"; read as 15 samples: song length "
             "is 0)\n"},
        {path("cut.mod") + " " + path("out.wav"), 1,
         path("cut.mod") + ": a module cut short (the file ends at byte 5000, before its sample data at byte 7228)\n"},
        // Whatever it holds here, it is no module.
        {"/etc/passwd " + path("out.wav"), 1, "/etc/passwd: "},
        {module.string() + " " + path("no/such/folder/out.wav"), 1, "no/such/folder/out.wav"},
        // An output named by a variable that is not set: no file has an empty name.
        {module.string() + " ''", 1, std::string(RENDERER) + ": : No such file or directory\n"},
        {"--timeline '' " + module.string() + " " + path("out.wav"), 1,
         std::string(RENDERER) + ": : No such file or directory\n"},
        {path("folder.mod") + " " + path("out.wav"), 1, path("folder.mod") + ": is a directory"},
        {path("fifo.mod") + " " + path("out.wav"), 1, path("fifo.mod") + ": not a regular file"},
        {path("zero.mod") + " " + path("out.wav"), 1, path("zero.mod") + ": not a regular file"},
        {"--frames 1073741815 " + module.string() + " " + path("out.wav"), 2,
         "bad value for --frames: 1073741815: a WAV file holds at most 1073741814 frames"},
        {"--seconds 50000 " + module.string() + " " + path("out.wav"), 2,
         "bad value for --seconds: 50000: a WAV file holds at most 1073741814 frames"},
        {"-n 1073741813 " + module.string() + " " + path("out.aiff"), 2,
         "bad value for -n: 1073741813: an AIFF file holds at most 1073741812 frames"},
        // The number may follow blanks, whose control bytes stay off the terminal.
        {"-n \"$(printf '\\r\\v1073741815')\" " + module.string() + " " + path("out.wav"), 2,
         "bad value for -n: ??1073741815: a WAV file holds at most 1073741814 frames"},
        // Without IN, the module is standard input, which is empty here.
        {"", 1, "standard input: not a module but an empty file (too short for a module header)"},
        {path("out.wav"), 1, path("out.wav") + ": No such file or directory"},
        {"--frames -3 " + module.string() + " " + path("out.wav"), 2, "bad value for --frames"},
        {"--seconds 1 --frames 3 " + module.string() + " " + path("out.wav"), 2, "give --seconds or --frames once"},
        {"--mute 0xZZ " + module.string() + " " + path("out.wav"), 2, "bad mute mask"},
        {"--loud " + module.string() + " " + path("out.wav"), 2, "unknown option --loud"},
    };
    for (const std::vector<TextFile>* files : {&text_files(), &other_files()}) {
        for (const TextFile& file : *files) {
            write_file(dir / file.name, std::vector<uint8_t>(file.text.begin(), file.text.end()));
            const std::string input = path(file.name.c_str());
            cases.push_back({input + " " + path("out.wav"), 1, input + ": " + file.reason + "\n"});
        }
    }
    for (const BadCase& c : cases) {
        // A renderer that waits on the FIFO fails the case instead of the whole run.
        const RunResult result = run(c.arguments, "timeout 60 ");
        EXPECT_EQ(result.status, c.status) << c.arguments << "\n" << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.arguments << "\n" << result.output;
        EXPECT_FALSE(fs::exists(path("out.wav"))) << c.arguments;
    }
}

TEST_F(Renderer, PrintsEachSampleOnOneLineWhateverItsName) {
    using namespace std::string_literals;
    const std::vector<uint8_t> file = ModuleBuilder("M.K.")
                                          .orders({0})
                                          .sample(1, {.name = "\x1b]0;retitled\a", .data = constant_data(8, 1)})
                                          .sample(2, {.name = "\x1b[2J\x1b[Hclear"})
                                          .sample(3, {.name = "split\nline\tand\rtab"})
                                          .sample(4, {.name = "\x7f\x1b"
                                                              "c twenty-two bytes\x01\x02"})
                                          .file();
    write_file(dir / "hostile.mod", file);
    const RunResult result = run("-v --frames 960 " + path("hostile.mod") + " " + path("out.wav"));
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string expected =
        "sample[ 1] = ?]0;retitled?\t\tlen=8\n"
        "sample[ 2] = ?[2J?[Hclear\t\tlen=0\n"
        "sample[ 3] = split?line?and?tab\t\tlen=0\n"
        "sample[ 4] = ??c twenty-two bytes??\t\tlen=0\n" +
        empty_sample_lines(5, 31);
    EXPECT_EQ(result.output, expected);
}

TEST_F(Renderer, RefusesToWriteOverTheInput) {
    const std::vector<uint8_t> original = read_file(module);
    fs::create_symlink(module, dir / "link.wav");
    fs::create_hard_link(module, dir / "hard.wav");
    struct OverlapCase {
        std::string arguments;
        std::string message;
    };
    const OverlapCase cases[] = {
        // Named as the module, the output would have its format from the extension: -f gives it.
        {"-f wav " + module.string() + " " + module.string(),
         module.string() + ": is the input module; not writing over it"},
        {module.string() + " " + path("link.wav"), path("link.wav") + ": is the input module; not writing over it"},
        {module.string() + " " + path("hard.wav"), path("hard.wav") + ": is the input module; not writing over it"},
        {"--timeline " + path("link.wav") + " " + module.string() + " " + path("out.wav"),
         path("link.wav") + ": is the input module; not writing over it"},
        {"--timeline " + path("out.wav") + " " + module.string() + " " + path("out.wav"),
         path("out.wav") + ": is both the sound file and the timeline"},
        // One new file, its folder written two ways.
        {"--timeline " + path(".") + "/out.wav " + module.string() + " " + path("out.wav"),
         path(".") + "/out.wav: is both the sound file and the timeline"},
    };
    const std::set<std::string> before = names();
    for (const OverlapCase& c : cases) {
        const RunResult result = run(c.arguments);
        EXPECT_EQ(result.status, 1) << c.arguments << "\n" << result.output;
        // Refused before anything is written: not even a sample line.
        EXPECT_EQ(result.output, std::string(RENDERER) + ": " + c.message + "\n") << c.arguments;
        EXPECT_EQ(read_file(module), original) << c.arguments;
        EXPECT_EQ(names(), before) << c.arguments;
    }
}

TEST_F(Renderer, AFailedRenderLeavesEveryExistingFileAsItWas) {
    const std::vector<uint8_t> wav = {'o', 'l', 'd', ' ', 'w', 'a', 'v'};
    const std::vector<uint8_t> rows = {'o', 'l', 'd', ' ', 'r', 'o', 'w', 's'};
    write_file(dir / "out.wav", wav);
    write_file(dir / "rows.txt", rows);
    struct FailureCase {
        std::string shell_prefix;
        std::string arguments;
        std::string message;
    };
    const FailureCase cases[] = {
        // The timeline cannot be made: the WAV file of the same name stays.
        {"", "--timeline " + path("no/such/rows.txt") + " " + module.string() + " " + path("out.wav"),
         "no/such/rows.txt: No such file or directory"},
        {"", "--timeline " + path("rows.txt") + " " + module.string() + " " + path("no/such/out.wav"),
         "no/such/out.wav: No such file or directory"},
        // Writing fails halfway: the file size limit, with its signal ignored, fails the writes.
        {"trap '' XFSZ; ulimit -f 40; ",
         "--frames 100000 --timeline " + path("rows.txt") + " " + module.string() + " " + path("out.wav"),
         "out.wav: could not write the output: File too large"},
    };
    for (const FailureCase& c : cases) {
        const RunResult result = run(c.arguments, c.shell_prefix);
        EXPECT_EQ(result.status, 1) << c.arguments << "\n" << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.arguments << "\n" << result.output;
        EXPECT_EQ(read_file(dir / "out.wav"), wav) << c.arguments;
        EXPECT_EQ(read_file(dir / "rows.txt"), rows) << c.arguments;
        EXPECT_EQ(names(), (std::set<std::string>{"busy.mod", "out.wav", "rows.txt"})) << c.arguments;
    }
}

TEST_F(Renderer, AnInterruptedRenderLeavesEveryExistingFileAsItWas) {
    const std::vector<uint8_t> wav = {'o', 'l', 'd', ' ', 'w', 'a', 'v'};
    write_file(dir / "out.wav", wav);
    ASSERT_EQ(mkfifo(path("rows").c_str(), 0600), 0);
    // Ctrl+C, Ctrl+\, a kill and the terminal closed.
    for (const int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        // The timeline goes into a FIFO that nobody reads and that holds one page: the
        // render stops there, its WAV file still temporary, until the signal ends it.
        const int reader = open(path("rows").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        fcntl(reader, F_SETPIPE_SZ, 4096);
        const std::string timeline = path("rows");
        const std::string output = path("out.wav");
        const char* argv[] = {RENDERER,         "--frames",     "100000000",    "--timeline",
                              timeline.c_str(), module.c_str(), output.c_str(), nullptr};
        const pid_t child = start_renderer(argv);
        ASSERT_GT(child, 0);
        // The temporary file beside out.wav.
        const bool temporary_seen = wait_for_names(4);
        kill(child, signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(reader);
        EXPECT_TRUE(temporary_seen) << "no temporary file beside out.wav";
        ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << signal_number;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(read_file(dir / "out.wav"), wav) << "signal " << signal_number;
        EXPECT_EQ(names(), (std::set<std::string>{"busy.mod", "out.wav", "rows"})) << "signal " << signal_number;
    }
}

// Started with a standard descriptor closed, as some launchers start programs: the files it
// opens do not take the number, so no console line lands in the WAV file or the timeline.
TEST_F(Renderer, WritesTheSameFilesWithAStandardDescriptorClosed) {
    const std::string arguments = "--frames 5000 --timeline ";
    const RunResult reference = run(arguments + path("rows.txt") + " " + module.string() + " " + path("out.wav"));
    ASSERT_EQ(reference.status, 0) << reference.output;
    for (const char* closing : {"<&-", ">&-", "2>&-"}) {
        const std::string command = std::string(RENDERER) + " " + arguments + path("closed-rows.txt") + " " +
                                    module.string() + " " + path("closed.wav") + " " + closing;
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << closing;
        EXPECT_EQ(read_file(dir / "closed.wav"), read_file(dir / "out.wav")) << closing;
        EXPECT_EQ(read_file(dir / "closed-rows.txt"), read_file(dir / "rows.txt")) << closing;
    }
}

// Started without standard output or input, the renderer has no "-" to write or read: it
// says so and fails, instead of writing into nothing or reading an empty module.
TEST_F(Renderer, AStandardStreamClosedAtTheStartIsNoOutputOrInput) {
    struct ClosedCase {
        const char* closing;
        std::string arguments;
        const char* stream;
    };
    const ClosedCase cases[] = {
        {">&-", module.string() + " -", "standard output"},
        // Without OUT the sound goes to standard output, which is no terminal.
        {">&-", module.string(), "standard output"},
        {">&-", "--timeline - " + module.string() + " " + path("out.wav"), "standard output"},
        {"<&-", "- " + path("out.wav"), "standard input"},
    };
    for (const ClosedCase& c : cases) {
        SCOPED_TRACE(c.arguments + " " + c.closing);
        const std::string command =
            std::string(RENDERER) + " -q " + c.arguments + " " + c.closing + " 2>" + path("err.txt");
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(read_text(dir / "err.txt"), std::string(RENDERER) + ": " + c.stream + ": Bad file descriptor\n");
        EXPECT_EQ(names(), (std::set<std::string>{"busy.mod", "err.txt"}));
    }
}

// An interrupt while both the WAV file and the timeline are still temporary files removes both.
TEST_F(Renderer, AnInterruptRemovesBothTemporaryFiles) {
    const std::vector<uint8_t> wav = {'o', 'l', 'd', ' ', 'w', 'a', 'v'};
    const std::vector<uint8_t> rows = {'o', 'l', 'd', ' ', 'r', 'o', 'w', 's'};
    write_file(dir / "out.wav", wav);
    write_file(dir / "rows.txt", rows);
    const std::set<std::string> before = names();
    const std::string timeline = path("rows.txt");
    const std::string output = path("out.wav");
    // The longest render there is: it is interrupted long before its end.
    const char* argv[] = {RENDERER,         "--frames",     "1073741814",   "--timeline",
                          timeline.c_str(), module.c_str(), output.c_str(), nullptr};
    const pid_t child = start_renderer(argv);
    ASSERT_GT(child, 0);
    // Both temporary files are made before the first frame is written.
    const bool both_seen = wait_for_names(before.size() + 2);
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(both_seen) << "the two temporary files were never there at once";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(names(), before);
    EXPECT_EQ(read_file(dir / "out.wav"), wav);
    EXPECT_EQ(read_file(dir / "rows.txt"), rows);
}

TEST_F(Renderer, ReplacesAFileThroughItsLinkAndKeepsItsPermissions) {
    write_file(dir / "private.wav", {'o', 'l', 'd'});
    fs::permissions(dir / "private.wav", fs::perms::owner_read | fs::perms::owner_write);
    write_file(dir / "real.wav", {'o', 'l', 'd'});
    fs::create_symlink(dir / "real.wav", dir / "link.wav");
    // A link, in a folder of its own, to a file that does not exist yet, relative to that folder.
    fs::create_directory(dir / "links");
    fs::create_directory(dir / "renders");
    fs::create_symlink("../renders/later.wav", dir / "links/later.wav");
    const std::string arguments = "--frames 1000 " + module.string() + " ";
    for (const char* name : {"private.wav", "link.wav", "new.wav", "links/later.wav"}) {
        const RunResult result = run(arguments + path(name), "umask 022; ");
        ASSERT_EQ(result.status, 0) << name << "\n" << result.output;
    }
    const uint64_t wav_size = fs::file_size(dir / "new.wav");
    EXPECT_GT(wav_size, 44u + 4u * 1000);
    EXPECT_EQ(fs::file_size(dir / "private.wav"), wav_size);
    EXPECT_EQ(fs::status(dir / "private.wav").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    EXPECT_EQ(fs::file_size(dir / "real.wav"), wav_size);
    EXPECT_EQ(fs::status(dir / "new.wav").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(fs::is_symlink(dir / "links/later.wav"));
    EXPECT_EQ(fs::file_size(dir / "renders/later.wav"), wav_size);
    EXPECT_EQ(names(), (std::set<std::string>{"busy.mod", "private.wav", "real.wav", "link.wav", "new.wav", "links",
                                              "renders"}));
    // The link alone in its folder, the file alone in its own: no temporary file stays.
    for (const char* folder : {"links", "renders"}) {
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / folder), fs::directory_iterator{}), 1) << folder;
    }
}

TEST_F(Renderer, WritesDevicesAndStandardOutputDirectly) {
    const RunResult to_null = run("--frames 1000 --timeline /dev/null " + module.string() + " /dev/null");
    EXPECT_EQ(to_null.status, 0) << to_null.output;
    const RunResult to_full = run("--frames 1000 " + module.string() + " /dev/full");
    EXPECT_EQ(to_full.status, 1) << to_full.output;
    EXPECT_NE(to_full.output.find("/dev/full: could not write the output: No space left on device\n"),
              std::string::npos)
        << to_full.output;

    // Into a pipe: the WAV file alone, the sample lines on standard error.
    const std::string command = std::string(RENDERER) + " -v --frames 1000 " + module.string() + " /dev/stdout 2>" +
                                path("lines.txt") + " | cat >" + path("piped.wav");
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<uint8_t> piped = read_file(dir / "piped.wav");
    EXPECT_EQ(riff_chunk(piped, "data").size(), 4u * 1000);
    EXPECT_EQ(std::string(piped.begin(), piped.begin() + 4), "RIFF");
    const std::vector<uint8_t> lines = read_file(dir / "lines.txt");
    EXPECT_EQ(std::string(lines.begin(), lines.begin() + 13), "sample[ 1] = ");
    EXPECT_EQ(names(), (std::set<std::string>{"busy.mod", "lines.txt", "piped.wav"}));
}

}  // namespace
