// The offline renderer as a user runs it: its files, its messages and its exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module_builder.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
    int status;
    std::string output;  // standard output and standard error together
};

RunResult run(const std::string& arguments) {
    const std::string command = std::string(RENDERER) + " " + arguments + " 2>&1";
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

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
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
        ASSERT_EQ(wav.size(), 44u + 4u * frames);
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
        EXPECT_EQ(le32(wav, 4), 36u + 4u * frames);
        EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(le32(wav, 16), 16u);
        EXPECT_EQ(le32(wav, 20), 1u | 2u << 16);  // PCM, two channels
        EXPECT_EQ(le32(wav, 24), uint32_t(OUTPUT_RATE));
        EXPECT_EQ(le32(wav, 28), uint32_t(4 * OUTPUT_RATE));
        EXPECT_EQ(le32(wav, 32), 4u | 16u << 16);
        EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
        EXPECT_EQ(le32(wav, 40), 4u * frames);

        LoadedModule loaded(read_file(module));
        std::vector<uint32_t> expected(size_t(frames), 0);
        for (int32_t done = 0; done < frames; done += 960) {
            const int32_t count = frames - done < 960 ? frames - done : 960;
            render_frames(expected.data() + done, loaded.state, 0x5, count, mode[0] != '\0');
        }
        for (int32_t k = 0; k < frames; ++k)
            ASSERT_EQ(le32(wav, 44 + 4 * size_t(k)), expected[size_t(k)]) << "frame " << k;
    }
}

TEST_F(Renderer, PrintsTheSampleLinesAndAcceptsSecondsAndMasks) {
    const RunResult result = run("--seconds 0.5 --mute 12 " + module.string() + " " + path("out.wav"));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("sample[ 1] = \t\tlen=7d0\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("sample[1f] = \t\tlen=0\n"), std::string::npos);
    EXPECT_EQ(fs::file_size(path("out.wav")), 44u + 4u * (OUTPUT_RATE / 2));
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
    EXPECT_EQ(frames, OUTPUT_RATE / 50);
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
    const int32_t row_frames = 6 * OUTPUT_RATE / 50;
    EXPECT_EQ(last, OUTPUT_RATE / 50 + 5 * row_frames);
    EXPECT_EQ(fs::file_size(path("out.wav")), 44u + 4u * uint64_t(last + row_frames));
}

TEST_F(Renderer, RefusesBadInputWithoutLeavingAFile) {
    write_file(dir / "text.mod", std::vector<uint8_t>(59, 'x'));
    std::vector<uint8_t> no_song = read_file(module);
    no_song[950] = 0;
    write_file(dir / "nosong.mod", no_song);
    struct BadCase {
        std::string arguments;
        int status;
        std::string message;  // part of the one line on standard error
    };
    const BadCase cases[] = {
        {path("missing.mod") + " " + path("out.wav"), 1, path("missing.mod") + ": No such file or directory"},
        {path("text.mod") + " " + path("out.wav"), 1, path("text.mod") + ": too short for a module header"},
        {path("nosong.mod") + " " + path("out.wav"), 1, path("nosong.mod") + ": song length is 0"},
        {module.string() + " " + path("no/such/folder/out.wav"), 1, "no/such/folder/out.wav"},
        {module.string(), 2, "expected IN.mod and OUT.wav"},
        {"--frames -3 " + module.string() + " " + path("out.wav"), 2, "bad value for --frames"},
        {"--seconds 1 --frames 3 " + module.string() + " " + path("out.wav"), 2, "give --seconds or --frames once"},
        {"--mute 0xZZ " + module.string() + " " + path("out.wav"), 2, "bad mute mask"},
        {"--loud " + module.string() + " " + path("out.wav"), 2, "unknown option --loud"},
    };
    for (const BadCase& c : cases) {
        const RunResult result = run(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments << "\n" << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.arguments << "\n" << result.output;
        EXPECT_FALSE(fs::exists(path("out.wav"))) << c.arguments;
    }
}

}  // namespace
