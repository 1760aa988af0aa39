// SPDX-License-Identifier: MIT
// What a visualiser reads: the channels' states as the delivered frames reach them, with
// levels that are the peaks of each channel's own frames (those of
// modplayer_render_channels), and the pattern cells and order table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "handles.h"
#include "module_builder.h"

namespace {

// Four rows at speed 6, the last breaking back to row 0; row 0 starts sample 1 on
// channel 0 and the rows start at 960, 6720, 12480 and 18240.
std::vector<uint8_t> four_row_song() {
    return ModuleBuilder("M.K.")
        .orders({0})
        .sample(1, {.volume = 64, .loop_start = 0, .loop_length = 50, .data = ramp_data(100)})
        .cell(0, 0, 0, {.period = 428, .sample = 1})
        .cell(0, 2, 1, {.period = 214, .sample = 1, .effect = 0xC, .param = 0x50})
        .cell(0, 3, 0, {.effect = 0xD, .param = 0})
        .file();
}

// A loud note on channel 0 for four rows, then a quiet looped one for the rest of the
// pattern, some 360 steps of 960 frames at 48,000 frames/s.
std::vector<uint8_t> loud_then_quiet_song() {
    std::vector<int8_t> quiet(100);
    for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = int8_t(int(i % 21) - 10);
    return ModuleBuilder("M.K.")
        .orders({0})
        .sample(1, {.volume = 64, .data = ramp_data(3000)})
        .sample(2, {.volume = 64, .loop_start = 0, .loop_length = 50, .data = quiet})
        .cell(0, 0, 0, {.period = 428, .sample = 1})
        .cell(0, 4, 0, {.period = 428, .sample = 2})
        .file();
}

// By the trackers' rules: a quiet looped sample whose one loud byte, -128, EFF inverts to
// 127 on row 1 and back on row 33 (a byte a tick through its 32-byte loop), its weights the
// same throughout; that byte's value before and after lie in one step of 960 frames.
std::vector<uint8_t> inverted_peak_song() {
    std::vector<int8_t> loop(32, 6);
    loop[1] = -128;
    return ModuleBuilder("M.K.")
        .orders({0})
        .sample(1, {.volume = 64, .loop_start = 0, .loop_length = 16, .data = loop})
        .cell(0, 0, 0, {.period = 428, .sample = 1})
        .cell(0, 1, 0, {.effect = 0xE, .param = 0xFF})
        .file();
}

struct LevelCase {
    std::string name;
    std::vector<uint8_t> file;
    modplayer_options options;
    size_t call_frames;
    size_t calls = 150;
};

modplayer_options with(int rate, int interpolation, uint32_t mute_mask, int separation = 100, int gain = 0) {
    modplayer_options options = options_at(rate);
    options.interpolation = interpolation;
    options.mute_mask = mute_mask;
    options.stereo_separation = separation;
    options.gain_millibels = gain;
    return options;
}

modplayer_options by_trackers_rules(modplayer_options options) {
    options.rules = MODPLAYER_RULES_TRACKER;
    return options;
}

TEST(ChannelStates, LevelsAreThePeaksOfEachChannelsOwnFramesInTheirStep) {
    const std::vector<uint8_t> builtin = file_bytes(BUILTIN_MODULE);
    const LevelCase cases[] = {
        {"built-in module", builtin, with(48000, 0, 0), 960},
        {"built-in module, interpolated, at 44,100", builtin, with(44100, 1, 0), 960},
        {"steps longer than a byte at 8,000", builtin, with(8000, 0, 0), 960},
        {"steps longer than a byte, interpolated", builtin, with(8000, 1, 0), 960},
        {"a busy module, muted channels, calls of 1,000", busy_module("8CHN", 11), with(48000, 0, 0x5), 1000},
        {"wide and loud", busy_module("6CHN", 5), with(22050, 1, 0, 200, 600), 960},
        {"a loud mix that clips", busy_module("16CH", 3), with(96000, 0, 0, 100, 1200), 960},
        {"by the trackers' rules, samples given alone taking over", busy_module("M.K.", 7),
         by_trackers_rules(with(44100, 0, 0)), 960},
        {"by the trackers' rules, interpolated", busy_module("8CHN", 2), by_trackers_rules(with(32000, 1, 0)), 700},
        {"the loud values long gone, interpolated", loud_then_quiet_song(), with(48000, 1, 0), 960, 370},
        {"by the trackers' rules, a loud byte inverted in the sample data", inverted_peak_song(),
         by_trackers_rules(with(44100, 0, 0)), 960, 250},
    };
    constexpr size_t BLOCK = 960;
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Handle stems = open_with(c.file, c.options);
        const Handle player = open_with(c.file, c.options);
        const int channels = info_of(player.get()).channel_count;
        modplayer_channel_state states[16];
        ASSERT_EQ(modplayer_get_channel_states(player.get(), states, 16), channels);
        const size_t calls = c.calls;
        // Up to the end of the step that the last call ends in.
        const size_t stem_frames = (calls * c.call_frames + BLOCK - 1) / BLOCK * BLOCK;
        std::vector<Frames> own(size_t(channels), Frames(2 * stem_frames));
        std::vector<int16_t*> pointers;
        for (Frames& frames : own) pointers.push_back(frames.data());
        ASSERT_EQ(modplayer_render_channels(stems.get(), nullptr, pointers.data(), stem_frames), stem_frames);
        size_t compared = 0, sounding = 0;
        for (size_t call = 1; call <= calls; ++call) {
            render(player.get(), c.call_frames, c.call_frames);
            ASSERT_EQ(modplayer_get_channel_states(player.get(), states, 16), channels);
            // The step of 960 frames that the last frame delivered lies in.
            const size_t step = (call * c.call_frames - 1) / BLOCK;
            for (int n = 0; n < channels; ++n) {
                int peak = 0;
                for (size_t k = 2 * step * BLOCK; k < 2 * (step + 1) * BLOCK; ++k) {
                    const int magnitude = std::abs(int(own[size_t(n)][k]));
                    if (magnitude > peak) peak = magnitude;
                }
                EXPECT_EQ(states[n].level, peak < 32767 ? peak : 32767) << "channel " << n << ", step " << step;
                if (c.options.mute_mask >> n & 1) {
                    EXPECT_EQ(states[n].level, 0);
                }
                sounding += peak > 0;
                ++compared;
            }
        }
        EXPECT_GT(sounding, compared / 10) << "the channels sound";
    }
}

TEST(ChannelStates, FollowTheTickThatTheLastFrameDeliveredLiesIn) {
    const Handle player = open_with(four_row_song(), options_at(48000));
    modplayer_channel_state states[4];
    const auto states_after = [&](int64_t frame) {
        ASSERT_EQ(modplayer_seek(player.get(), frame), MODPLAYER_OK);
        ASSERT_EQ(modplayer_get_channel_states(player.get(), states, 4), 4);
    };
    // The frames of the first tick, before row 0 starts: nothing sounds.
    for (int64_t frame : {0, 1, 960}) {
        states_after(frame);
        for (const modplayer_channel_state& state : states) {
            EXPECT_EQ(state.active, 0) << frame;
            EXPECT_EQ(state.note, -1) << frame;
            EXPECT_EQ(state.level, 0) << frame;
        }
    }
    // Frame 960 is the first of row 0: sample 1 at period 428, the note 24 semitones above
    // period 1712, volume 64, channel 0's pan 6.
    states_after(961);
    EXPECT_EQ(states[0].active, 1);
    EXPECT_EQ(states[0].sample, 1);
    EXPECT_EQ(states[0].period, 428);
    EXPECT_EQ(states[0].note, 24);
    EXPECT_EQ(states[0].volume, 64);
    EXPECT_EQ(states[0].pan, 6);
    EXPECT_GT(states[0].level, 0);
    EXPECT_EQ(states[1].active, 0);
    // Row 2 starts at 12480: channel 1 plays period 214, an octave higher, at C50 (80),
    // which the mixer applies as 64 at most; pan 10.
    states_after(12480);
    EXPECT_EQ(states[1].active, 0) << "up to the row's first frame";
    states_after(12481);
    EXPECT_EQ(states[1].active, 1);
    EXPECT_EQ(states[1].period, 214);
    EXPECT_EQ(states[1].note, 36);
    EXPECT_EQ(states[1].volume, 64);
    EXPECT_EQ(states[1].pan, 10);

    // Fewer entries than channels: only those are filled.
    modplayer_channel_state one[2];
    one[1].sample = -7;
    EXPECT_EQ(modplayer_get_channel_states(player.get(), one, 1), 4);
    EXPECT_EQ(one[0].period, 428);
    EXPECT_EQ(one[1].sample, -7);
    EXPECT_EQ(modplayer_get_channel_states(player.get(), nullptr, 0), 4);
    EXPECT_EQ(modplayer_get_channel_states(player.get(), nullptr, 1), MODPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(modplayer_get_channel_states(nullptr, states, 4), MODPLAYER_ERROR_ARGUMENT);
}

TEST(ChannelStates, DoNotChangeTheFrames) {
    // Asked for in the middle of a step, and at every call after.
    const std::vector<uint8_t> file = busy_module("8CHN", 11);
    const Frames plain = render(open_with(file, options_at(44100)).get(), 100000, 1000);
    const Handle player = open_with(file, options_at(44100));
    Frames frames = render(player.get(), 500, 500);
    modplayer_channel_state states[8];
    for (size_t done = 500; done < 100000; done += 1100) {
        ASSERT_EQ(modplayer_get_channel_states(player.get(), states, 8), 8);
        const Frames more = render(player.get(), 100000 - done < 1100 ? 100000 - done : 1100, 1100);
        frames.insert(frames.end(), more.begin(), more.end());
    }
    EXPECT_EQ(frames, plain);
}

TEST(Cells, AreThePatternsAsTheModuleHoldsThemAndTheOrderTableItsPatterns) {
    const Handle player = open_with(four_row_song(), options_at(48000));
    const struct {
        int pattern, row, channel;
        modplayer_cell cell;
    } cells[] = {
        {0, 0, 0, {428, 1, 0, 0}},
        {0, 2, 1, {214, 1, 0xC, 0x50}},
        {0, 3, 0, {0, 0, 0xD, 0}},
        {0, 63, 3, {0, 0, 0, 0}},
    };
    for (const auto& c : cells) {
        modplayer_cell cell{-1, -1, -1, -1};
        ASSERT_EQ(modplayer_get_cell(player.get(), c.pattern, c.row, c.channel, &cell), MODPLAYER_OK);
        EXPECT_EQ(cell.period, c.cell.period);
        EXPECT_EQ(cell.sample, c.cell.sample);
        EXPECT_EQ(cell.effect, c.cell.effect);
        EXPECT_EQ(cell.param, c.cell.param);
    }
    modplayer_cell cell;
    for (const auto& at : {std::vector<int>{1, 0, 0}, {0, 64, 0}, {0, 0, 4}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}) {
        EXPECT_EQ(modplayer_get_cell(player.get(), at[0], at[1], at[2], &cell), MODPLAYER_ERROR_ARGUMENT);
    }
    EXPECT_EQ(modplayer_get_cell(player.get(), 0, 0, 0, nullptr), MODPLAYER_ERROR_ARGUMENT);

    const Handle builtin = open_with(file_bytes(BUILTIN_MODULE), options_at(48000));
    const struct modplayer_info info = info_of(builtin.get());
    std::vector<int> orders;
    for (int position = 0; position < info.song_length; ++position) {
        orders.push_back(modplayer_get_order(builtin.get(), position));
    }
    EXPECT_EQ(orders, (std::vector<int>{0, 1, 2, 1, 2, 3}));
    EXPECT_EQ(modplayer_get_order(builtin.get(), info.song_length), MODPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(modplayer_get_order(builtin.get(), -1), MODPLAYER_ERROR_ARGUMENT);
}

}  // namespace
