// SPDX-License-Identifier: MIT
// What modplayer_info says of one pass of a song: where it ends and where the song
// then goes on, on fixtures whose loop is known; and the struct of the header's first
// version, which is filled only as far as it reaches.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "modplayer/modplayer.h"
#include "module_builder.h"

namespace {

struct modplayer_info info_of(const std::vector<uint8_t>& file, int rate) {
    struct modplayer_info info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    int error = 0;
    modplayer* player = modplayer_open(file.data(), file.size(), rate, &error);
    EXPECT_NE(player, nullptr) << modplayer_error_text(error);
    if (!player) return info;
    EXPECT_EQ(modplayer_info(player, &info), MODPLAYER_OK);
    modplayer_close(player);
    return info;
}

// Rows 0-3 of order 0, a break on row 3 to row 2 of order 1, its rows 2 and 3, and
// then the song wraps to row 2 of order 0.
std::vector<uint8_t> break_module() {
    return ModuleBuilder("M.K.")
        .orders({0, 0})
        .sample(1, {.data = constant_data(100, 50)})
        .cell(0, 0, 0, {.period = 428, .sample = 1})
        .cell(0, 3, 0, {.effect = 0xD, .param = 2})
        .file();
}

// One pattern of 64 rows, played once and again from its start.
std::vector<uint8_t> plain_module() {
    return ModuleBuilder("M.K.").orders({0}).sample(1, {.data = constant_data(100, 50)}).file();
}

// Speed 3 from the first row; the first row of order 2 jumps back to order 1.
std::vector<uint8_t> jump_module() {
    return ModuleBuilder("8CHN")
        .orders({0, 1, 2})
        .sample(1, {.data = constant_data(100, 50)})
        .cell(0, 0, 1, {.effect = 0xF, .param = 3})
        .cell(2, 0, 5, {.effect = 0xB, .param = 1})
        .file();
}

// Speed 31 at 32 BPM: a row lasts 2.4 s, and 128 positions pass the 30-minute limit.
std::vector<uint8_t> endless_module() {
    return ModuleBuilder("M.K.")
        .orders(std::vector<int>(128, 0))
        .sample(1, {.data = constant_data(100, 50)})
        .cell(0, 0, 0, {.effect = 0xF, .param = 0x1F})
        .cell(0, 0, 1, {.effect = 0xF, .param = 0x20})
        .file();
}

// Speed 1 at 255 BPM from the first row: a row is one tick of 470 frames (235 at 24,000
// frames/s), so two or four rows start in each step of 960 frames, the song's second start
// of row 0 and its second start of row 1 among them.
std::vector<uint8_t> fast_module() {
    return ModuleBuilder("M.K.")
        .orders({0})
        .sample(1, {.data = constant_data(100, 50)})
        .cell(0, 0, 0, {.effect = 0xF, .param = 1})
        .cell(0, 0, 1, {.effect = 0xF, .param = 0xFF})
        .file();
}

TEST(SongPass, InfoGivesTheEndOfOnePassAndTheLoopPoint) {
    struct PassCase {
        std::string name;
        std::vector<uint8_t> file;
        int rate;
        int64_t end_frame;
        int loop_order;
        int loop_row;
        int64_t loop_frame;
    };
    // The first tick after loading is silent; a row at speed 6 is 6 ticks of 960 frames
    // (480 at 24,000 frames/s).
    const PassCase cases[] = {
        {"break", break_module(), 48000, 35520, 0, 2, 12480},
        {"break", break_module(), 24000, 17760, 0, 2, 6240},
        {"plain", plain_module(), 48000, 369600, 0, 0, 960},
        {"plain", plain_module(), 24000, 184800, 0, 0, 480},
        {"jump", jump_module(), 48000, 372480, 1, 0, 185280},
        {"jump", jump_module(), 24000, 186240, 1, 0, 92640},
        // Row 0 starts again at 960 + 64 * 470 = 31,040, in the step from 30,720 to 31,680,
        // where row 1 starts again at 31,510: the pass ends at the first.
        {"fast", fast_module(), 48000, 31040, 0, 0, 960},
        {"fast", fast_module(), 24000, 15520, 0, 0, 480},
        {"endless", endless_module(), 48000, 86400000, -1, -1, -1},
        {"endless", endless_module(), 24000, 43200000, -1, -1, -1},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name + " at " + std::to_string(c.rate));
        const struct modplayer_info info = info_of(c.file, c.rate);
        EXPECT_EQ(info.pass_frames, c.end_frame);
        EXPECT_EQ(info.pass_limited, c.loop_order < 0 ? 1 : 0);
        EXPECT_EQ(info.loop_order, c.loop_order);
        EXPECT_EQ(info.loop_row, c.loop_row);
        EXPECT_EQ(info.loop_frame, c.loop_frame);
    }
}

// The stream ends where info says, at the first row that starts again, also when the next
// row's second start comes in the same step of the mixer.
TEST(SongPass, TheStreamEndsAtTheFirstRowThatStartsAgain) {
    const std::vector<uint8_t> file = fast_module();
    int error = 0;
    modplayer* player = modplayer_open(file.data(), file.size(), 48000, &error);
    ASSERT_NE(player, nullptr);
    std::vector<int16_t> frames(2 * 31040);
    ASSERT_EQ(modplayer_render(player, frames.data(), 31039), 31039u);
    EXPECT_EQ(modplayer_song_ended(player), 0);
    ASSERT_EQ(modplayer_render(player, frames.data(), 1), 1u);
    EXPECT_EQ(modplayer_song_ended(player), 1);
    int order = -1, row = -1;
    ASSERT_EQ(modplayer_get_position(player, &order, &row), MODPLAYER_OK);
    EXPECT_EQ(order, 0);
    EXPECT_EQ(row, 0);
    modplayer_close(player);
}

TEST(SongPass, TheLoopRowStartsAtTheLoopFrameAndAgainAtTheEnd) {
    struct Starts {
        std::vector<modplayer_row_start> seen;
        static void on_row(void* context, const modplayer_row_start* start) {
            static_cast<Starts*>(context)->seen.push_back(*start);
        }
    } starts;
    const std::vector<uint8_t> file = jump_module();
    int error = 0;
    modplayer* player = modplayer_open(file.data(), file.size(), 48000, &error);
    ASSERT_NE(player, nullptr);
    struct modplayer_info info;
    info.size = sizeof info;
    ASSERT_EQ(modplayer_info(player, &info), MODPLAYER_OK);
    modplayer_set_row_callback(player, &Starts::on_row, &starts);
    std::vector<int16_t> frames(2 * 960);
    while (!modplayer_song_ended(player)) modplayer_render(player, frames.data(), 960);
    modplayer_close(player);
    int loop_starts = 0;
    for (const modplayer_row_start& start : starts.seen) {
        if (start.order != info.loop_order || start.row != info.loop_row) continue;
        EXPECT_EQ(start.frame, loop_starts == 0 ? info.loop_frame : info.pass_frames);
        EXPECT_EQ(start.again, loop_starts == 0 ? 0 : 1);
        ++loop_starts;
    }
    EXPECT_EQ(loop_starts, 2);
}

// A program built with a later header passes a larger struct: it is filled as far as
// this version's reaches, and the rest is left alone. A smaller one is refused.
TEST(SongPass, AStructOfALaterVersionIsFilledAsFarAsThisOneReaches) {
    const std::vector<uint8_t> file = break_module();
    int error = 0;
    modplayer* player = modplayer_open(file.data(), file.size(), 48000, &error);
    ASSERT_NE(player, nullptr);
    struct Later {
        struct modplayer_info info;
        unsigned char added[16];
    } later;
    std::memset(&later, 0xAA, sizeof later);
    later.info.size = sizeof later;
    ASSERT_EQ(modplayer_info(player, &later.info), MODPLAYER_OK);
    EXPECT_EQ(later.info.size, sizeof later);
    EXPECT_EQ(later.info.pass_frames, 35520);
    EXPECT_EQ(later.info.channel_count, 4);
    for (unsigned char byte : later.added) ASSERT_EQ(byte, 0xAA);

    // A program built with the first header passes the first struct, which ends with
    // loop_frame: filled that far and no further. A smaller one is no struct of any version.
    struct modplayer_info first;
    std::memset(&first, 0xAA, sizeof first);
    const size_t first_size = offsetof(struct modplayer_info, loop_frame) + sizeof first.loop_frame;
    first.size = first_size;
    ASSERT_EQ(modplayer_info(player, &first), MODPLAYER_OK);
    EXPECT_EQ(first.loop_frame, later.info.loop_frame);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&first);
    for (size_t k = first_size; k < sizeof first; ++k) ASSERT_EQ(bytes[k], 0xAA) << k;
    first.size = first_size - 1;
    EXPECT_EQ(modplayer_info(player, &first), MODPLAYER_ERROR_ARGUMENT);
    modplayer_close(player);
}

}  // namespace
