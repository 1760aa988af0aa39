// SPDX-License-Identifier: MIT
// Damaged modules made from valid ones: truncated, with headers that point past the
// file, with impossible song lengths and order entries, and with pattern data that
// drives periods, speeds, tempos and volumes to their extremes. Each is loaded as a
// file is and rendered with the state checked after every call, and played through
// the library's public functions, as is every file of the module corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "corpus_files.h"
#include "fuzz_harness.h"
#include "module_builder.h"

namespace {

const char* const SIGNATURES[] = {"M.K.", "FLT4", "FLT6", "FLT8", "6CHN", "8CHN", "10CH", "14CH", "16CH", ""};

struct DamagedCase {
    std::string name;
    std::vector<uint8_t> file;
    int32_t calls = 300;
};

// Cases print as their names in test output.
void PrintTo(const DamagedCase& damaged, std::ostream* out) { *out << damaged.name; }

std::string form_name(const std::string& signature) { return signature.empty() ? "15 samples" : signature; }

// Four samples (looped, plain with a finetune, empty, two bytes) and two patterns of
// notes on every channel at speed 2, so a render passes every row.
ModuleBuilder base_song(const std::string& signature) {
    ModuleBuilder builder(signature);
    builder.sample(1, {.name = "loop", .volume = 64, .loop_start = 100, .loop_length = 200, .data = ramp_data(1000)})
        .sample(2, {.name = "plain", .finetune = 5, .volume = 48, .data = ramp_data(600)})
        .sample(3, {.name = "empty", .volume = 40})
        .sample(4,
                {.name = "tiny", .finetune = 15, .volume = 64, .loop_start = 0, .loop_length = 1, .data = {100, -100}})
        .orders({0, 1});
    builder.cell(0, 0, 0, {.effect = 0xF, .param = 2});
    const int periods[] = {428, 856, 214, 113, 1712, 28};
    for (int pattern = 0; pattern < 2; ++pattern) {
        for (int row = 0; row < 64; row += 4) {
            for (int channel = 0; channel < builder.channel_count(); ++channel) {
                if (pattern == 0 && row == 0 && channel == 0) continue;
                builder.cell(pattern, row, channel,
                             {.period = periods[(row / 4 + channel) % 6], .sample = 1 + (row / 4 + channel) % 4});
            }
        }
    }
    return builder;
}

// Where the regions of a base song's file begin.
struct Layout {
    size_t song_length_at, order_table_at, pattern_start, pattern_size, sample_start;
};

Layout layout_of(const std::string& signature, int channels) {
    const size_t samples = signature.empty() ? 15 : 31;
    const size_t pattern_start = signature.empty() ? 600 : 1084;
    const size_t pattern_size = size_t(channels) * 256;
    return {20 + 30 * samples, 22 + 30 * samples, pattern_start, pattern_size, pattern_start + 2 * pattern_size};
}

std::vector<uint8_t> cut(const std::vector<uint8_t>& file, size_t length) {
    return std::vector<uint8_t>(file.begin(), file.begin() + long(std::min(length, file.size())));
}

void put_word(std::vector<uint8_t>& file, size_t at, int value) {
    file[at] = uint8_t(value >> 8);
    file[at + 1] = uint8_t(value);
}

// The header words of sample n: length, loop start, loop length (in words).
std::vector<uint8_t> with_sample_words(std::vector<uint8_t> file, int n, int length, int loop_start, int loop_length) {
    const size_t header = 20 + 30 * size_t(n - 1);
    if (length >= 0) put_word(file, header + 22, length);
    put_word(file, header + 26, loop_start);
    put_word(file, header + 28, loop_length);
    return file;
}

std::vector<uint8_t> with_byte(std::vector<uint8_t> file, size_t at, uint8_t value) {
    file[at] = value;
    return file;
}

// Cut at the start and inside of every region: title, headers, song length, order
// table, signature, patterns and each sample; and the tiny files of 0, 1, 59 and 60 bytes.
void add_truncations(std::vector<DamagedCase>& cases) {
    for (const char* signature : SIGNATURES) {
        const ModuleBuilder builder = base_song(signature);
        const std::vector<uint8_t> file = builder.file();
        const Layout at = layout_of(signature, builder.channel_count());
        const size_t sample_2 = at.sample_start + 1000;
        const std::set<size_t> lengths = {0,
                                          1,
                                          19,
                                          20,
                                          59,
                                          60,
                                          at.song_length_at,
                                          at.song_length_at + 1,
                                          at.order_table_at,
                                          at.order_table_at + 64,
                                          1080,
                                          1082,
                                          at.pattern_start,
                                          at.pattern_start + 1,
                                          at.pattern_start + at.pattern_size / 2,
                                          at.pattern_start + at.pattern_size,
                                          at.sample_start - 1,
                                          at.sample_start,
                                          at.sample_start + 1,
                                          at.sample_start + 500,
                                          sample_2,
                                          sample_2 + 301,
                                          sample_2 + 600,
                                          sample_2 + 601,
                                          file.size() - 1};
        for (size_t length : lengths) {
            if (length >= file.size()) continue;
            cases.push_back({form_name(signature) + " cut to " + std::to_string(length), cut(file, length)});
        }
    }
    cases.push_back({"60 bytes of FF", std::vector<uint8_t>(60, 0xFF)});
    cases.push_back({"599 bytes of FF", std::vector<uint8_t>(599, 0xFF)});
    std::vector<uint8_t> all_ff(1084 + 16 * 256, 0xFF);
    std::copy_n("16CH", 4, all_ff.begin() + 1080);
    cases.push_back({"16CH all FF", all_ff});
}

// Sample headers whose lengths and loops reach far beyond the file, loops that start
// beyond their sample, and the empty sample reached by 9xx.
void add_sample_headers(std::vector<DamagedCase>& cases) {
    for (const char* signature : {"M.K.", "16CH", ""}) {
        const std::string form = form_name(signature);
        const std::vector<uint8_t> file = base_song(signature).file();
        for (int n : {1, 4}) {
            const std::string sample = " sample " + std::to_string(n);
            cases.push_back({form + sample + " length FFFF", with_sample_words(file, n, 0xFFFF, 0, 0)});
            cases.push_back(
                {form + sample + " length FFFF looped to its end", with_sample_words(file, n, 0xFFFF, 0x8000, 0x7FFF)});
            cases.push_back({form + sample + " loop FFFF at FFFF", with_sample_words(file, n, -1, 0xFFFF, 0xFFFF)});
            cases.push_back({form + sample + " loop past the file", with_sample_words(file, n, -1, 0x4000, 2)});
        }
        cases.push_back({form + " loop start beyond the length", with_sample_words(file, 2, -1, 400, 10)});
        cases.push_back({form + " no loop, loop start beyond the length", with_sample_words(file, 2, -1, 0xF000, 1)});
        cases.push_back({form + " every sample FFFF long", [&] {
                             std::vector<uint8_t> damaged = file;
                             for (int n = 1; n <= (std::string(signature).empty() ? 15 : 31); ++n)
                                 damaged = with_sample_words(damaged, n, 0xFFFF, 0xFFFF, 0xFFFF);
                             return damaged;
                         }()});
    }
    // The empty sample 3: 9xx, a sample change onto it mid-note, and a portamento
    // that revives a channel that ran out on a loop start beyond its sample.
    for (const char* signature : {"M.K.", ""}) {
        ModuleBuilder builder = base_song(signature);
        builder.cell(0, 1, 0, {.period = 428, .sample = 3, .effect = 0x9, .param = 0x00})
            .cell(0, 2, 0, {.period = 428, .sample = 3, .effect = 0x9, .param = 0xFF})
            .cell(0, 3, 0, {.effect = 0x9, .param = 0x10})
            .cell(0, 1, 1, {.period = 113, .sample = 1})
            .cell(0, 2, 1, {.sample = 3})
            .cell(0, 3, 1, {.period = 113, .effect = 0x3, .param = 0x01})
            .cell(0, 5, 1, {.sample = 1, .effect = 0x9, .param = 0xFF})
            .cell(0, 6, 1, {.sample = 3, .effect = 0x3})
            .cell(0, 1, 2, {.period = 113, .sample = 2})
            .cell(0, 20, 2, {.period = 214, .effect = 0x5, .param = 0x01})
            .cell(0, 21, 2, {.sample = 3, .effect = 0xE, .param = 0x91});
        cases.push_back(
            {form_name(signature) + " empty sample with 9xx", with_sample_words(builder.file(), 2, -1, 0xF000, 0)});
    }
}

// Song lengths the order table cannot hold and order entries that name no pattern.
void add_song_lengths_and_orders(std::vector<DamagedCase>& cases) {
    for (const char* signature : {"M.K.", "8CHN", ""}) {
        const std::string form = form_name(signature);
        const ModuleBuilder builder = base_song(signature);
        const std::vector<uint8_t> file = builder.file();
        const Layout at = layout_of(signature, builder.channel_count());
        for (int length : {0, 129, 255}) {
            cases.push_back(
                {form + " song length " + std::to_string(length), with_byte(file, at.song_length_at, uint8_t(length))});
        }
        for (int entry : {128, 255}) {
            const std::string name = form + " order entry " + std::to_string(entry);
            cases.push_back({name + " first", with_byte(file, at.order_table_at, uint8_t(entry))});
            cases.push_back({name + " second", with_byte(file, at.order_table_at + 1, uint8_t(entry))});
            std::vector<uint8_t> whole_table = with_byte(file, at.song_length_at, 128);
            std::fill_n(whole_table.begin() + long(at.order_table_at), 128, uint8_t(entry));
            cases.push_back({name + " in all 128 positions", whole_table});
        }
    }
}

// A 16-channel song of `rows` rows, one cell per channel and row from `cell_for`.
// Sample 1 has no finetune, sample 2 finetune 7, so notes that the period table
// does not hold are either played as they are or looked up.
std::vector<uint8_t> pattern_song(int rows, const std::function<Cell(int row, int channel)>& cell_for) {
    ModuleBuilder builder("16CH");
    builder.sample(1, {.volume = 64, .loop_start = 0, .loop_length = 500, .data = ramp_data(1000)})
        .sample(2, {.finetune = 7, .volume = 64, .data = ramp_data(1000)})
        .orders({0});
    for (int row = 0; row < rows; ++row) {
        for (int channel = 0; channel < 16; ++channel) builder.cell(0, row, channel, cell_for(row, channel));
    }
    return builder.file();
}

// Notes at periods the mixer cannot step at (0, 1 to 6, 4095), with every effect
// that moves a period.
void add_extreme_periods(std::vector<DamagedCase>& cases) {
    const Cell effects[] = {
        {.effect = 0x1, .param = 0xFF}, {.effect = 0x1, .param = 0x01}, {.effect = 0x2, .param = 0xFF},
        {.effect = 0xE, .param = 0x1F}, {.effect = 0xE, .param = 0x2F}, {.effect = 0x4, .param = 0xFF},
        {.effect = 0x6, .param = 0x0F}, {.effect = 0x0, .param = 0xFF}, {.effect = 0x3, .param = 0xFF},
        {.effect = 0x5, .param = 0xF0}, {.effect = 0xE, .param = 0x42}, {.effect = 0x4, .param = 0x8F},
    };
    for (int period : {0, 1, 2, 3, 4, 5, 6, 4095}) {
        const std::vector<uint8_t> file = pattern_song(64, [&](int row, int channel) {
            Cell cell = effects[size_t(channel) % std::size(effects)];
            // Row 0 and every eighth row start the note; E4y sets a waveform first.
            if (row % 8 == 0) {
                cell.period = period;
                cell.sample = 1 + channel / 12;
                if (cell.effect == 0xE && cell.param >> 4 == 4) cell.param = 0x40 + row / 8 % 4;
            }
            if (row % 8 == 4 && channel >= 12) cell = {.period = 28, .effect = 0x3, .param = 0x00};
            return cell;
        });
        cases.push_back({"period " + std::to_string(period) + " with slides and vibrato", file, 400});
    }
}

// Speed 0 and 1 with breaks and jumps, and the tempo extremes.
void add_speeds_and_tempos(std::vector<DamagedCase>& cases) {
    const Cell rows[][4] = {
        {{.effect = 0xF, .param = 0x00}, {.effect = 0xB, .param = 0x01}, {.effect = 0xD, .param = 0x10}, {}},
        {{.effect = 0xD, .param = 0xFF}, {.effect = 0xB, .param = 0xFF}, {.effect = 0xD, .param = 0x3F}, {}},
        {{.effect = 0xF, .param = 0x01}, {.effect = 0xD, .param = 0x40}, {.effect = 0xB, .param = 0x00}, {}},
        {{.effect = 0xF, .param = 0x02}, {.effect = 0xD, .param = 0x02}, {.effect = 0xD, .param = 0x03}, {}},
        {{.effect = 0xF, .param = 0x20}, {.effect = 0xB, .param = 0x80}, {.effect = 0xD, .param = 0x99}, {}},
        {{.effect = 0xF, .param = 0xFF}, {.effect = 0xF, .param = 0x00}, {.effect = 0xD, .param = 0x00}, {}},
        {{.effect = 0xF, .param = 0x1F}, {.effect = 0xF, .param = 0xFF}, {.effect = 0xB, .param = 0x02}, {}},
        {{.effect = 0xF, .param = 0x20}, {.effect = 0xF, .param = 0x01}, {.effect = 0xD, .param = 0x05}, {}},
    };
    for (int speed : {0, 1, 2}) {
        ModuleBuilder builder("M.K.");
        builder.sample(1, {.volume = 64, .loop_start = 10, .loop_length = 50, .data = ramp_data(200)})
            .orders({0, 1, 2, 1});
        for (int pattern = 0; pattern < 3; ++pattern) {
            builder.cell(pattern, 0, 3, {.period = 428, .sample = 1, .effect = 0xF, .param = speed});
            for (int row = 1; row <= 8; ++row) {
                const int r = (row + pattern) % 8;
                for (int channel = 0; channel < 4; ++channel) builder.cell(pattern, row * 7, channel, rows[r][channel]);
            }
        }
        cases.push_back(
            {"speed " + std::to_string(speed) + " with breaks, jumps and tempo extremes", builder.file(), 600});
    }
}

std::vector<DamagedCase> all_cases() {
    std::vector<DamagedCase> cases;
    add_truncations(cases);
    add_sample_headers(cases);
    add_song_lengths_and_orders(cases);
    add_extreme_periods(cases);
    add_speeds_and_tempos(cases);
    return cases;
}

std::string test_name(const testing::TestParamInfo<DamagedCase>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

void load_quietly(PlayerState& state, const ModuleBlock& block) {
    testing::internal::CaptureStdout();
    load_module(state, block.image());
    testing::internal::GetCapturedStdout();
}

class DamagedModule : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedModule, RendersInsideItsBlock) {
    const DamagedCase& damaged = GetParam();
    for (const RenderPlan plan : {RenderPlan{0, 0, damaged.calls}, RenderPlan{0x00F0, 1, damaged.calls}}) {
        const ModuleBlock block(damaged.file.data(), damaged.file.size());
        PlayerState state{};
        load_quietly(state, block);
        ASSERT_EQ(state_fault(state), "") << "right after loading";
        ASSERT_EQ(render_checked(state, plan), "") << "interpolate " << plan.interpolate;
    }
}

// The library refuses it with check_module's reason or plays the core's frames,
// whatever counts it is asked for.
TEST_P(DamagedModule, PlaysThroughTheLibrary) {
    const DamagedCase& damaged = GetParam();
    const std::vector<uint8_t> counts = {0, 1, 2, 3, 4, 5, 6, 7};
    for (const RenderPlan plan : {RenderPlan{0, 0, damaged.calls}, RenderPlan{0x00F0, 1, damaged.calls}}) {
        ASSERT_EQ(check_library(damaged.file.data(), damaged.file.size(), plan, counts), "")
            << "interpolate " << plan.interpolate;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedModule, testing::ValuesIn(all_cases()), test_name);

TEST(CorpusModule, PlaysThroughTheLibrary) {
    const std::filesystem::path corpus = CORPUS_DIR;
    if (!std::filesystem::exists(corpus)) {
        // Under CI the corpus is part of the set-up: without it the run is broken, not done.
        if (std::getenv("CI") != nullptr) FAIL() << "no module corpus at " << corpus << " (MODPLAYER_CORPUS_DIR)";
        GTEST_SKIP() << "no module corpus at " << corpus << " (MODPLAYER_CORPUS_DIR)";
    }
    int played = 0;
    for (const auto& file_path : corpus_module_files(corpus)) {
        std::ifstream in(file_path, std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(run_library(file.data(), file.size()), "") << file_path;
        ++played;
    }
    EXPECT_GT(played, 0);
}

// The loudest sums the volume commands allow: sixteen channels of byte 127 at
// volume 255 with a depth-15 tremolo. Every frame clips to full scale on both sides
// instead of wrapping round.
TEST(LoudestModule, ClipsEveryFrameToFullScale) {
    ModuleBuilder builder("16CH");
    builder.sample(1, {.volume = 64, .loop_start = 0, .loop_length = 1000, .data = constant_data(2000, 127)})
        .sample(2, {.volume = 64, .data = constant_data(2000, 127)})  // what interpolation reads after the loop
        .orders({0});
    for (int channel = 0; channel < 16; ++channel) {
        builder.cell(0, 0, channel, {.period = 113, .sample = 1, .effect = 0xC, .param = 0xFF});
        for (int row = 1; row < 64; ++row) builder.cell(0, row, channel, {.effect = 0x7, .param = 0xFF});
    }
    const std::vector<uint8_t> file = builder.file();
    for (int32_t interpolate : {0, 1}) {
        const ModuleBlock block(file.data(), file.size());
        PlayerState state{};
        load_quietly(state, block);
        std::vector<uint32_t> frames;
        ASSERT_EQ(render_checked(state, {0, interpolate, 200}, &frames), "");
        // The first tick is silent: the notes start when it ends.
        const size_t first_tick = OUTPUT_RATE == 48000 ? 960 : 480;
        EXPECT_TRUE(std::all_of(frames.begin(), frames.begin() + long(first_tick), [](uint32_t f) { return f == 0; }));
        const auto loud = std::count(frames.begin() + long(first_tick), frames.end(), 0x7FFF7FFFu);
        EXPECT_EQ(size_t(loud), frames.size() - first_tick) << "interpolate " << interpolate;
    }
}

// E1y and E2y add up row after row without a bound; a song that repeats them long
// enough (E2F on every row reaches the limit in about 143 million rows) leaves the
// period at the edge of the 32-bit range, and every effect that moves it from there
// stays exact.
TEST(RunawayPeriod, StopsAtThe32BitRange) {
    struct Case {
        int32_t start;
        Cell cell;
        int32_t after_two_ticks;
    } const cases[] = {
        {INT32_MAX - 5, {.effect = 0xE, .param = 0x2F}, INT32_MAX},
        {INT32_MIN + 5, {.effect = 0xE, .param = 0x1F}, INT32_MIN},
        {INT32_MIN, {.effect = 0x1, .param = 0xFF}, 1},
        {INT32_MAX, {.effect = 0x2, .param = 0xFF}, 1800},
        {INT32_MAX, {.effect = 0x3, .param = 0xFF}, INT32_MAX - 255},
        {INT32_MIN, {.effect = 0x3, .param = 0xFF}, INT32_MIN + 255},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> file =
            ModuleBuilder("M.K.").sample(1, {.data = ramp_data(100)}).cell(0, 0, 0, c.cell).file();
        LoadedModule module(file);
        module.channel(0).period = c.start;
        module.ticks(2);
        EXPECT_EQ(module.channel(0).period, c.after_two_ticks)
            << "effect " << c.cell.effect << " param " << c.cell.param;
    }
}

}  // namespace
