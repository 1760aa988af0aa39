// SPDX-License-Identifier: MIT
// libmodplayer's choice of rules at open: the trackers' forms open and are named, and the
// song's end, loop and row starts follow the trackers' replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "modplayer/modplayer.h"
#include "module_builder.h"

namespace {

// Builds small modules in memory, opens them through the public calls with a chosen set of rules,
// and compares what comes back with values worked out by hand or with a second render. Bytes from
// the builder go through open_by into a Handle, which owns the player and closes it when the test
// leaves its scope. A refused file gives an empty Handle, for which unique_ptr makes no close
// call. Each test opens its own players, so the tests can run in any order.
struct Closer {
    void operator()(modplayer* player) const { modplayer_close(player); }
};
using Handle = std::unique_ptr<modplayer, Closer>;

// The options are filled with their defaults first, so the rules are the one setting that differs
// between callers.
Handle open_by(const std::vector<uint8_t>& file, int rules, int* error = nullptr) {
    struct modplayer_options options;
    modplayer_init_options(&options);
    options.rules = rules;
    return Handle(modplayer_open_with(file.data(), file.size(), &options, error));
}

// The size goes in after the memset, which would otherwise wipe it, and before the call. A failure
// is recorded with EXPECT because ASSERT cannot be used in a function that returns a value.
struct modplayer_info info_of(const modplayer* player) {
    struct modplayer_info info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    EXPECT_EQ(modplayer_info(player, &info), MODPLAYER_OK);
    return info;
}

// Effect 0xE with param 0x61 is a pattern loop taken once. No cell sets a loop start, so rows 1
// and 3 both jump back to row 0.
std::vector<uint8_t> looping_song(const char* signature) {
    // Rows 0 and 1 twice, then rows 0 to 3, after which row 0 starts with the loop counter
    // of its second start: the pass ends there.
    return ModuleBuilder(signature)
        .orders({0})
        .sample(1, {.volume = 64, .loop_start = 0, .loop_length = 50, .data = ramp_data(100)})
        .cell(0, 0, 0, {.period = 428, .sample = 1})
        .cell(0, 1, 0, {.effect = 0xE, .param = 0x61})
        .cell(0, 3, 0, {.effect = 0xE, .param = 0x61})
        .file();
}

TEST(TrackerOpen, OpensTheTrackersFormsAndNamesThem) {
    const std::vector<uint8_t> file = looping_song("M!K!");
    int error = 0;
    // The players read M!K! as 15 samples, whose headers this module's are not.
    EXPECT_FALSE(open_by(file, MODPLAYER_RULES_PLAYER, &error));
    EXPECT_NE(error, MODPLAYER_OK);
    struct modplayer_options options;
    modplayer_init_options(&options);
    options.rules = MODPLAYER_RULES_TRACKER;
    char reason[128];
    // The check must agree with the open: the same bytes pass with the trackers' rules here and
    // fail in the next call, which takes no options.
    EXPECT_EQ(modplayer_check_with(file.data(), file.size(), &options, reason, sizeof reason), MODPLAYER_OK);
    EXPECT_NE(modplayer_check(file.data(), file.size(), reason, sizeof reason), MODPLAYER_OK);

    const Handle player = open_by(file, MODPLAYER_RULES_TRACKER, &error);
    ASSERT_TRUE(player) << modplayer_error_text(error);
    const struct modplayer_info info = info_of(player.get());
    EXPECT_EQ(info.rules, MODPLAYER_RULES_TRACKER);
    EXPECT_STREQ(info.format, "ProTracker M!K!");
    EXPECT_STREQ(info.signature, "M!K!");
    EXPECT_EQ(info.sample_count, 31);
    EXPECT_EQ(info.channel_count, 4);

    const Handle players = open_by(looping_song("M.K."), MODPLAYER_RULES_PLAYER);
    EXPECT_STREQ(info_of(players.get()).format, "ProTracker M.K.");
    EXPECT_EQ(info_of(players.get()).rules, MODPLAYER_RULES_PLAYER);
}

TEST(TrackerOpen, TheRowsStartFromFrameZeroAndThePassEndsOnARepeatedLoopState) {
    const Handle player = open_by(looping_song("M.K."), MODPLAYER_RULES_TRACKER);
    ASSERT_TRUE(player);
    struct Starts {
        std::vector<modplayer_row_start> all;
    } starts;
    // A lambda without captures converts to the plain function pointer of a C interface, so the
    // vector has to reach it through the context pointer.
    modplayer_set_row_callback(
        player.get(),
        [](void* context, const modplayer_row_start* start) { static_cast<Starts*>(context)->all.push_back(*start); },
        &starts);
    const struct modplayer_info info = info_of(player.get());
    // Six ticks of 960 frames make a row of 5760 frames, so the pass of six rows is 34560 frames
    // long.
    const int64_t row = 6 * 960;
    EXPECT_EQ(info.pass_frames, 6 * row);
    EXPECT_EQ(info.pass_limited, 0);
    EXPECT_EQ(info.loop_order, 0);
    EXPECT_EQ(info.loop_row, 0);
    // The song loops to the second start of row 0, at frame 11520, and not to frame 0, where the
    // loop counter was still different.
    EXPECT_EQ(info.loop_frame, 2 * row);

    std::vector<int16_t> frames(2 * size_t(info.pass_frames));
    // Stopping one frame short pins the end to the exact frame: not ended after 34559 frames,
    // ended after 34560.
    modplayer_render(player.get(), frames.data(), size_t(info.pass_frames) - 1);
    EXPECT_EQ(modplayer_song_ended(player.get()), 0);
    modplayer_render(player.get(), frames.data(), 1);
    EXPECT_EQ(modplayer_song_ended(player.get()), 1);
    // Six rows were rendered but seven starts are expected: the one at frame 34560, just past the
    // last frame delivered, is already reported.
    ASSERT_EQ(starts.all.size(), 7u);
    const int rows[] = {0, 1, 0, 1, 2, 3, 0};
    for (size_t k = 0; k < starts.all.size(); ++k) {
        EXPECT_EQ(starts.all[k].frame, int64_t(k) * row);
        EXPECT_EQ(starts.all[k].row, rows[k]);
        // Row 0 also starts at k = 2, but with a new loop state, so only the last start counts as
        // a repeat.
        EXPECT_EQ(starts.all[k].again, k == 6 ? 1 : 0);
    }
}

TEST(TrackerOpen, ASeekLandsOnTheFramesOfARender) {
    // Sample swaps on their loops' ends, a loop from a sample's start played whole first,
    // a pattern loop and a row delay: a seek moves the song on without mixing, and must
    // land where a render does.
    const std::vector<uint8_t> file =
        ModuleBuilder("M.K.")
            .orders({0, 0})
            .sample(1, {.volume = 64, .loop_start = 0, .loop_length = 20, .data = ramp_data(100)})
            .sample(2, {.volume = 40, .loop_start = 30, .loop_length = 20, .data = ramp_data(140)})
            .sample(3, {.volume = 50, .data = constant_data(300, 60)})
            .cell(0, 0, 0, {.period = 214, .sample = 1})
            .cell(0, 2, 0, {.sample = 2})
            .cell(0, 5, 0, {.sample = 3})
            .cell(0, 8, 0, {.period = 320, .sample = 2})
            .cell(0, 9, 0, {.sample = 1, .effect = 0xE, .param = 0x61})
            .cell(0, 10, 1, {.effect = 0xE, .param = 0xE2})
            .file();
    const Handle whole = open_by(file, MODPLAYER_RULES_TRACKER);
    ASSERT_TRUE(whole);
    const size_t total = 40 * 960;
    std::vector<int16_t> frames(2 * total);
    modplayer_render(whole.get(), frames.data(), total);
    // With ticks of 960 frames each position lies inside a tick: 12345, for example, is 825 frames
    // into the one that starts at 11520.
    for (const int64_t at : {int64_t(1), int64_t(5000), int64_t(12345), int64_t(30000)}) {
        SCOPED_TRACE(at);
        // A new player for each position keeps an earlier seek or render from influencing the
        // result.
        const Handle sought = open_by(file, MODPLAYER_RULES_TRACKER);
        ASSERT_EQ(modplayer_seek(sought.get(), at), MODPLAYER_OK);
        std::vector<int16_t> after(2 * (total - size_t(at)));
        modplayer_render(sought.get(), after.data(), total - size_t(at));
        // A frame is two samples, so for position 5000 the comparison starts at sample 10000 of
        // the whole render.
        EXPECT_TRUE(std::equal(after.begin(), after.end(), frames.begin() + 2 * at));
    }
}

TEST(TrackerOpen, TheRulesAreAnOptionLikeTheOthers) {
    struct modplayer_options options;
    modplayer_init_options(&options);
    EXPECT_EQ(options.rules, MODPLAYER_RULES_PLAYER);
    options.rules = 2;
    // This module opens by either set of rules in the tests above, so the refusal comes from the
    // option and not from the file.
    const std::vector<uint8_t> file = looping_song("M.K.");
    int error = 0;
    EXPECT_EQ(modplayer_open_with(file.data(), file.size(), &options, &error), nullptr);
    EXPECT_EQ(error, MODPLAYER_ERROR_ARGUMENT);
}

}  // namespace
