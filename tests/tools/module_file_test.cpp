// SPDX-License-Identifier: MIT
// The module-file reader that the player and the renderer share: how much of a file it
// reads, and why it turns a file down.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corpus_files.h"
#include "module_builder.h"
#include "module_file.h"
#include "module_loader.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

class ModuleFileRead : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("module_file_test_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

// Renders `frames` frames of `state` in the player's calls, interpolated.
std::vector<uint32_t> render(PlayerState& state, int32_t frames) {
    std::vector<uint32_t> out(static_cast<size_t>(frames));
    for (int32_t done = 0; done < frames; done += MIX_CALL_FRAMES) {
        const int32_t count = frames - done < MIX_CALL_FRAMES ? frames - done : MIX_CALL_FRAMES;
        render_frames(out.data() + done, state, 0, count, 1);
    }
    return out;
}

// A file chosen by mistake: a gigabyte, sparse, so that the disk holds next to nothing
// of it. Only the part that a module can use is read into memory, with the padding.
TEST_F(ModuleFileRead, ReadsABigFileOnlyAsFarAsAModuleCanReach) {
    struct BigCase {
        const char* name;
        std::vector<uint8_t> start;
        const char* problem;  // null: it loads
    };
    const BigCase cases[] = {
        {"module-then-nothing.mod", busy_module("8CHN", 3), nullptr},
        {"zeros.mod", {}, "not a module (song length is 0)"},
    };
    for (const BigCase& c : cases) {
        const fs::path path = dir / c.name;
        write_file(path, c.start);
        fs::resize_file(path, 1024ull * 1024 * 1024);
        ModuleImage image;
        const char* problem = read_module_file(path.c_str(), image);
        if (c.problem == nullptr) {
            ASSERT_EQ(problem, nullptr) << c.name << ": " << problem;
            // 4,719,613 bytes of the file and 1,024 zero bytes.
            EXPECT_EQ(image.size, 4720637u) << c.name;
            EXPECT_EQ(std::vector<uint8_t>(image.bytes, image.bytes + c.start.size()), c.start) << c.name;
            LocalFree(image.bytes);
        } else {
            ASSERT_NE(problem, nullptr) << c.name;
            EXPECT_STREQ(problem, c.problem) << c.name;
        }
    }
}

// The furthest a module reaches: 16 channels, 128 patterns, 31 samples of 65,535 words,
// the last one looping from its end to twice its length, over the file's trailing bytes,
// and played with interpolation, which reads the byte after the loop's end too. Read up
// to the limit it plays as read whole; a block one byte shorter would not.
TEST_F(ModuleFileRead, AModuleReachingItsFurthestByteRendersAsReadWhole) {
    ModuleBuilder builder("16CH");
    for (int n = 1; n <= 30; ++n) builder.sample(n, {.length_words = 65535});
    builder.sample(31, {.loop_start = 65535, .loop_length = 65535, .length_words = 65535});
    // Speed 31: the row lasts long enough for the sample to reach its loop's end.
    builder.orders({127}).cell(127, 0, 0, {.period = 428, .sample = 31, .effect = 0xF, .param = 0x1F});
    std::vector<uint8_t> file = builder.file();
    ASSERT_EQ(file.size(), 4588542u);
    file.resize(6000000, 0x7F);
    const fs::path path = dir / "furthest.mod";
    write_file(path, file);

    ModuleImage image;
    ASSERT_EQ(read_module_file(path.c_str(), image), nullptr);
    static PlayerState bounded;
    load_module_quietly(bounded, image, PlaySettings{OUTPUT_RATE});
    LoadedModule whole(file);
    LoadedModule one_byte_short(std::vector<uint8_t>(file.begin(), file.begin() + 4719612));

    // Past the loop's end at both rates: 262,140 bytes at 8,287 bytes a second.
    const int32_t frames = OUTPUT_RATE * 33;
    const std::vector<uint32_t> expected = render(whole.state, frames);
    EXPECT_TRUE(render(bounded, frames) == expected);
    EXPECT_FALSE(render(one_byte_short.state, frames) == expected) << "the fixture never reads its furthest byte";
    LocalFree(image.bytes);

    // The renderer reads the file so and hands the library the bytes read, not the file's length.
    const fs::path raw = dir / "furthest.raw";
    const std::string command =
        std::string(RENDERER) + " -q -i -n " + std::to_string(frames) + " " + path.string() + " " + raw.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), expected.size() * 4);
    std::vector<uint32_t> rendered(expected.size());
    std::memcpy(rendered.data(), bytes.data(), bytes.size());
    EXPECT_TRUE(rendered == expected) << "the renderer's frames differ";
}

// Real modules, with bytes after them where a module could no longer reach: read up to the
// limit, each plays as read whole.
TEST_F(ModuleFileRead, RealModulesWithBytesPastTheLimitRenderAsReadWhole) {
    const fs::path corpus = CORPUS_DIR;
    if (!fs::exists(corpus)) {
        // Under CI the corpus is part of the set-up: without it the run is broken, not done.
        if (std::getenv("CI") != nullptr) FAIL() << "no module corpus at " << corpus << " (MODPLAYER_CORPUS_DIR)";
        GTEST_SKIP() << "no module corpus at " << corpus << " (MODPLAYER_CORPUS_DIR)";
    }
    const fs::path path = dir / "padded.mod";
    const std::vector<uint8_t> past_the_limit(65536, 0x7F);
    int compared = 0;
    for (const auto& file_path : corpus_module_files(corpus)) {
        std::ifstream in(file_path, std::ios::binary);
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (file.size() >= 4719613) continue;
        // Zero bytes up to the limit, which the disk does not hold, then bytes that would sound.
        file.resize(4719613, 0);
        file.insert(file.end(), past_the_limit.begin(), past_the_limit.end());
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(fs::file_size(file_path)));
            out.seekp(4719613);
            out.write(reinterpret_cast<const char*>(past_the_limit.data()), std::streamsize(past_the_limit.size()));
        }
        ModuleImage image;
        if (read_module_file(path.c_str(), image) != nullptr) continue;  // no module: nothing plays
        static PlayerState bounded;
        load_module_quietly(bounded, image, PlaySettings{OUTPUT_RATE});
        LoadedModule whole(file);
        EXPECT_TRUE(render(bounded, 100 * MIX_CALL_FRAMES) == render(whole.state, 100 * MIX_CALL_FRAMES))
            << file_path.filename();
        LocalFree(image.bytes);
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

// The reasons as the console lines give them, also for a folder that does not exist.
TEST_F(ModuleFileRead, NamesTheReasonAFileCannotBeOpened) {
    fs::create_directory(dir / "folder.mod");
    const std::pair<std::string, const char*> cases[] = {
        {(dir / "missing.mod").string(), "No such file or directory"},
        {(dir / "no-such-folder" / "song.mod").string(), "No such file or directory"},
        {(dir / "folder.mod").string(), "is a directory"},
    };
    for (const auto& [path, reason] : cases) {
        ModuleImage image;
        const char* problem = read_module_file(path.c_str(), image);
        ASSERT_NE(problem, nullptr) << path;
        EXPECT_STREQ(problem, reason) << path;
    }
}

}  // namespace
