// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "builtin_module.h"
#include "period_table.h"
#include "player.h"

namespace {

constexpr size_t PATTERN_START = 1084;
constexpr size_t PATTERN_BYTES = 8192;  // 4 patterns of 64 rows of 8 cells
constexpr size_t SAMPLE_BYTES = 7300;

// The sample numbers as the loader's lines show them: lowercase hexadecimal,
// right-aligned in two characters.
const char* const SAMPLE_NUMBERS[] = {" 1", " 2", " 3", " 4", " 5", " 6", " 7", " 8", " 9", " a", " b",
                                      " c", " d", " e", " f", "10", "11", "12", "13", "14", "15", "16",
                                      "17", "18", "19", "1a", "1b", "1c", "1d", "1e", "1f"};

// The loader rewrites the image it is given, so every test loads its own copy of
// the compiled-in bytes (the one zero byte after them included).
struct LoadedBuiltin {
    std::vector<uint8_t> block{builtin_image.bytes, builtin_image.bytes + builtin_image.size};
    PlayerState state{};
    std::string lines;

    LoadedBuiltin() {
        testing::internal::CaptureStdout();
        load_module(state, ModuleImage{block.data(), block.size()});
        std::fflush(stdout);
        lines = testing::internal::GetCapturedStdout();
    }
};

bool holds_zero(const uint8_t* text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

TEST(BuiltinModule, FileHasTheBuiltInShape) {
    const uint8_t* bytes = builtin_image.bytes;
    ASSERT_EQ(builtin_image_file_size, 16576u);
    ASSERT_EQ(builtin_image.size, 16577u);
    EXPECT_EQ(bytes[16576], 0) << "interpolation reads one byte past the last sample";
    char reason[MODULE_PROBLEM_TEXT_SIZE];
    EXPECT_EQ(check_module(bytes, builtin_image_file_size, reason), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 1080), 4), "8CHN");

    EXPECT_TRUE(holds_zero(bytes, 20)) << "title";
    for (int n = 1; n <= 31; ++n) {
        EXPECT_TRUE(holds_zero(bytes + 20 + 30 * (n - 1), 22)) << "name of sample " << n;
    }
}

TEST(BuiltinModule, LoaderFindsFourPatternsAndSeventeenSamples) {
    LoadedBuiltin module;
    const PlayerState& state = module.state;
    EXPECT_EQ(state.sample_count, 31);
    EXPECT_EQ(state.channel_count, 8);
    EXPECT_EQ(state.song_length, 6);
    EXPECT_EQ(state.last_pattern, 3);
    std::set<int> played(state.order_table, state.order_table + state.song_length);
    EXPECT_EQ(played, (std::set<int>{0, 1, 2, 3}));

    // One line per sample; the lengths in bytes, in hexadecimal, add up to the sample data.
    std::istringstream lines(module.lines);
    std::string line;
    int count = 0, empty = 0;
    size_t total = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_LE(count, 31) << line;
        const std::string expected_start = std::string("sample[") + SAMPLE_NUMBERS[count - 1] + "] = ";
        EXPECT_EQ(line.rfind(expected_start, 0), 0u) << line;
        const size_t at = line.find("\t\tlen=");
        ASSERT_NE(at, std::string::npos) << line;
        const size_t length = std::stoul(line.substr(at + 6), nullptr, 16);
        EXPECT_EQ(length, 2u * state.sample_headers[count]->length) << line;
        if (length == 0) ++empty;
        total += length;
    }
    EXPECT_EQ(count, 31);
    EXPECT_EQ(empty, 14);
    EXPECT_EQ(total, SAMPLE_BYTES);

    const auto* start = reinterpret_cast<const int8_t*>(module.block.data());
    EXPECT_EQ(state.sample_data[1], start + PATTERN_START + PATTERN_BYTES);
    EXPECT_EQ(state.sample_data[31] + 2 * state.sample_headers[31]->length, start + builtin_image_file_size);
}

// Every note must be a plain (finetune 0) period of the table from its 13th row
// on, where the rows form a scale, so the arpeggio and the finetune lookup find
// it; every sample number must name a sample that holds sound; loops stay inside
// their samples.
TEST(BuiltinModule, PatternsUseTablePeriodsAndRealSamples) {
    LoadedBuiltin module;
    const PlayerState& state = module.state;
    std::set<int32_t> scale;
    for (int index = 8 * 12; index < PERIOD_TABLE_SIZE; index += 8) scale.insert(PERIOD_TABLE[index]);

    std::set<int> used_samples;
    std::set<int> sounding_channels;
    for (int p = 0; p <= state.last_pattern; ++p) {
        const uint8_t* cell = state.patterns[p];
        for (int slot = 0; slot < 64 * 8; ++slot, cell += 4) {
            const int32_t period = (cell[0] & 0x0F) << 8 | cell[1];
            const int sample = (cell[0] & 0x10) | cell[2] >> 4;
            if (period != 0) {
                EXPECT_EQ(scale.count(period), 1u) << "pattern " << p << " row " << slot / 8 << " channel " << slot % 8;
                sounding_channels.insert(slot % 8);
            }
            if (sample != 0) {
                ASSERT_LE(sample, 31);
                EXPECT_GT(state.sample_headers[sample]->length, 0) << "sample " << sample;
                used_samples.insert(sample);
            }
        }
    }
    EXPECT_EQ(used_samples.size(), 17u) << "every sample is played";
    EXPECT_EQ(sounding_channels.size(), 8u);

    for (int n = 1; n <= 31; ++n) {
        const SampleHeader& header = *state.sample_headers[n];
        EXPECT_EQ(header.finetune, 0) << "sample " << n;
        EXPECT_LE(header.default_volume, 64) << "sample " << n;
        if (header.loop_length > 1) {
            EXPECT_LE(header.loop_start + header.loop_length, header.length) << "sample " << n;
        }
    }
}

}  // namespace
