// SPDX-License-Identifier: MIT
// EFx through the library: the trackers' invert loop rewrites the sample data of the
// handle's own copy of the file as the song plays, and every way of playing a part of the
// song again (a seek either way, a block mixed again in another form, the silent passes
// of the song's end) gives the frames of a new handle that has simply rendered that far.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "handles.h"
#include "module_builder.h"

namespace {

// Rows 0 to 8 of pattern 0, row 3 twice, and of pattern 1, which jumps back: a pass is 19 rows of 6
// ticks, 109,440 frames at 48,000 frames/s, and the song loops from its start. Channel 0
// inverts the loop of sample 1 on every tick from the first, which channel 1 plays; then
// channel 2 walks the loop of sample 2 under a row delay, and channel 0 stops in pattern 1.
std::vector<uint8_t> inverting_song(bool inverting = true) {
    const int invert = inverting ? 0xF0 : 0x00;
    return ModuleBuilder("M.K.")
        .orders({0, 1})
        .sample(1, {.volume = 64, .loop_start = 50, .loop_length = 100, .data = ramp_data(600)})
        .sample(2, {.volume = 48, .loop_start = 0, .loop_length = 64, .data = ramp_data(128)})
        .cell(0, 0, 0, {.period = 428, .sample = 1, .effect = 0xE, .param = invert | 0xF})
        .cell(0, 0, 1, {.period = 320, .sample = 1})
        .cell(0, 2, 2, {.period = 214, .sample = 2, .effect = 0xE, .param = invert | 0x9})
        .cell(0, 3, 3, {.effect = 0xE, .param = 0xE1})
        .cell(0, 5, 1, {.sample = 2})
        .cell(0, 8, 3, {.effect = 0xD, .param = 0x00})
        .cell(1, 0, 1, {.period = 254, .sample = 1})
        .cell(1, 4, 0, {.effect = 0xE, .param = 0xF0})
        .cell(1, 8, 3, {.effect = 0xB, .param = 0x00})
        .file();
}

constexpr int64_t PASS_FRAMES = 19 * 6 * 960;

modplayer_options tracker_options() {
    modplayer_options options = default_options();
    options.rules = MODPLAYER_RULES_TRACKER;
    return options;
}

TEST(InvertLoop, TheSongChangesItsOwnSoundFromPassToPass) {
    // The fixture shows what the tests below rely on: the inversions sound from the first
    // block on (the loops start at bytes 100 and 0), and the second pass, which starts
    // from the same rows, plays sample data that the first has inverted.
    const Handle player = open_with(inverting_song(), tracker_options());
    EXPECT_EQ(info_of(player.get()).pass_frames, PASS_FRAMES);
    const Frames two_passes = render(player.get(), size_t(2 * PASS_FRAMES));
    const Frames without = render(open_with(inverting_song(false), tracker_options()).get(), 960);
    EXPECT_NE(slice(two_passes, 0, 960), without);
    EXPECT_NE(slice(two_passes, 0, size_t(PASS_FRAMES)), slice(two_passes, size_t(PASS_FRAMES), size_t(PASS_FRAMES)));
}

TEST(InvertLoop, ASeekEitherWayGivesTheFramesOfAFreshHandle) {
    const std::vector<uint8_t> file = inverting_song();
    const struct {
        const char* name;
        size_t before;  // rendered before the seek, in calls of 777
        int64_t target;
    } cases[] = {
        {"forwards from the start", 0, 50001},
        {"back from the second pass into the first", 2 * size_t(PASS_FRAMES) - 100, 30000},
        {"forwards into the second pass", 30000, PASS_FRAMES + 12345},
        {"back to the start", 150000, 0},
        {"to the frame rendered last", 40000, 39999},
    };
    constexpr size_t AFTER = 20000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Handle fresh = open_with(file, tracker_options());
        render(fresh.get(), size_t(c.target));
        const Frames expected = render(fresh.get(), AFTER);
        const Handle seeker = open_with(file, tracker_options());
        render(seeker.get(), c.before, 777);
        ASSERT_EQ(modplayer_seek(seeker.get(), c.target), MODPLAYER_OK);
        EXPECT_EQ(render(seeker.get(), AFTER, 1000), expected);
    }
}

TEST(InvertLoop, ABlockMixedAgainInAnotherFormIsTheBlockOfAFreshHandle) {
    // Half a block taken as plain frames, then the rest of it in another form, which mixes
    // it again from its start: as stems, as float frames, or measured for the channels'
    // states. Each block holds an inversion of channel 0.
    const std::vector<uint8_t> file = inverting_song();
    constexpr size_t FIRST = 30 * 960 + 500;
    constexpr size_t FRAMES = 60000;
    const Handle plain = open_with(file, tracker_options());
    const Frames expected = render(plain.get(), FIRST + FRAMES);

    const Handle stems = open_with(file, tracker_options());
    EXPECT_EQ(render(stems.get(), FIRST), slice(expected, 0, FIRST));
    Frames mix(2 * FRAMES);
    std::vector<Frames> own(4, Frames(2 * FRAMES));
    for (size_t done = 0; done < FRAMES; done += 960) {
        const size_t count = FRAMES - done < 960 ? FRAMES - done : 960;
        int16_t* channels[4];
        for (size_t n = 0; n < 4; ++n) channels[n] = own[n].data() + 2 * done;
        ASSERT_EQ(modplayer_render_channels(stems.get(), mix.data() + 2 * done, channels, count), count);
    }
    EXPECT_EQ(mix, slice(expected, FIRST, FRAMES)) << "the mix";
    for (int n = 0; n < 4; ++n) {
        modplayer_options alone_options = tracker_options();
        alone_options.mute_mask = ~(uint32_t(1) << n);
        const Handle alone = open_with(file, alone_options);
        render(alone.get(), FIRST);
        EXPECT_EQ(own[size_t(n)], render(alone.get(), FRAMES)) << "channel " << n;
    }

    const Handle floats = open_with(file, tracker_options());
    render(floats.get(), FIRST);
    std::vector<float> values(2 * FRAMES);
    ASSERT_EQ(modplayer_render_float(floats.get(), values.data(), FRAMES), FRAMES);
    // A float frame is the 16-bit one before the clip, which this song never reaches.
    Frames from_floats(2 * FRAMES);
    for (size_t k = 0; k < values.size(); ++k) from_floats[k] = int16_t(values[k] * 32768);
    EXPECT_EQ(from_floats, slice(expected, FIRST, FRAMES)) << "float frames";

    const Handle watched = open_with(file, tracker_options());
    render(watched.get(), FIRST);
    modplayer_channel_state states[4];
    ASSERT_EQ(modplayer_get_channel_states(watched.get(), states, 4), 4);
    EXPECT_EQ(render(watched.get(), FRAMES), slice(expected, FIRST, FRAMES)) << "after the channels' states";
}

TEST(InvertLoop, TheSilentPassesLeaveTheDataAsTheStreamHasThem) {
    // The pass that info reports and the count of a repeat count are found by playing the
    // song from its start without mixing, while the stream stands in its second pass.
    const std::vector<uint8_t> file = inverting_song();
    const size_t first = size_t(PASS_FRAMES) + 40000;
    const Frames expected = render(open_with(file, tracker_options()).get(), first + 50000);
    const Handle player = open_with(file, tracker_options());
    render(player.get(), first, 777);
    EXPECT_EQ(info_of(player.get()).pass_frames, PASS_FRAMES);
    ASSERT_EQ(modplayer_set_repeat_count(player.get(), 3), MODPLAYER_OK);
    EXPECT_EQ(render(player.get(), 50000), slice(expected, first, 50000));
}

TEST(InvertLoop, ASongThatEndsPlaysItsLastPassWithTheDataItsPassesLeft) {
    const std::vector<uint8_t> file = inverting_song();
    const Frames plain = render(open_with(file, tracker_options()).get(), size_t(3 * PASS_FRAMES));
    for (const int count : {0, 1, 2}) {
        SCOPED_TRACE(count);
        modplayer_options options = tracker_options();
        options.repeat_count = count;
        const Handle player = open_with(file, options);
        const Frames frames = render_to_end(player.get(), 1000);
        EXPECT_EQ(frames, slice(plain, 0, size_t((count + 1) * PASS_FRAMES)));
        // Back to the start and to the end again.
        ASSERT_EQ(modplayer_seek(player.get(), PASS_FRAMES / 2), MODPLAYER_OK);
        EXPECT_EQ(render_to_end(player.get(), 960),
                  slice(plain, size_t(PASS_FRAMES / 2), frames.size() / 2 - size_t(PASS_FRAMES / 2)));
    }
}

TEST(InvertLoop, TheCallersBytesAreNeverWritten) {
    const std::vector<uint8_t> file = inverting_song();
    const std::vector<uint8_t> copy = file;
    const Handle player = open_with(file, tracker_options());
    render(player.get(), size_t(PASS_FRAMES) + 5000);
    ASSERT_EQ(modplayer_seek(player.get(), 1000), MODPLAYER_OK);
    render(player.get(), 5000);
    EXPECT_EQ(file, copy);
}

}  // namespace
