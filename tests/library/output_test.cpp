// SPDX-License-Identifier: MIT
// What a handle's frames are made of: the rate (tick lengths and steps by the same
// formulas at every rate), the stereo separation and the gain in the channels' weights,
// mono frames and float frames before the clip.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "handles.h"
#include "module_builder.h"

namespace {

// Rows at speed 6; row 0 sets 133 BPM and starts a sample of 100 words without a loop
// on channel 0, four rows and back to the start.
std::vector<uint8_t> tempo_song() {
    return ModuleBuilder("M.K.")
        .orders({0})
        .sample(1, {.volume = 64, .data = constant_data(200, 100)})
        .cell(0, 0, 0, {.period = 428, .sample = 1})
        .cell(0, 0, 1, {.effect = 0xF, .param = 0x85})
        .cell(0, 3, 1, {.effect = 0xD, .param = 0})
        .file();
}

// Channel 0 alone, panned fully left (8xx of 88 and above gives pan 15), playing byte 127
// at volume 64 on a loop.
std::vector<uint8_t> left_channel_song() {
    return ModuleBuilder("M.K.")
        .orders({0})
        .sample(1, {.volume = 64, .loop_start = 0, .loop_length = 50, .data = constant_data(100, 127)})
        .cell(0, 0, 0, {.period = 428, .sample = 1, .effect = 0x8, .param = 0x88})
        .file();
}

struct RowStarts {
    std::vector<int64_t> frames;
    static void record(void* context, const modplayer_row_start* start) {
        static_cast<RowStarts*>(context)->frames.push_back(start->frame);
    }
};

TEST(Rates, RowsStartAndSamplesEndWhereTheFormulasOfTheRatePutThem) {
    // The first tick at 125 BPM, 5 * rate / 250 frames, then ticks of 5 * rate / 266 at
    // 133 BPM, both truncated. A step of (14318181 / (4 * 428)) * 4096 / rate, truncated,
    // runs through the sample's 200 bytes in as many frames as it takes to reach byte 200.
    const struct {
        int rate;
        int64_t row_starts[5];
        int sounding_frames;
    } cases[] = {
        {8000, {160, 1060, 1960, 2860, 3760}, 192},         {22050, {441, 2925, 5409, 7893, 10377}, 528},
        {24000, {480, 3186, 5892, 8598, 11304}, 575},       {44100, {882, 5850, 10818, 15786, 20754}, 1056},
        {48000, {960, 6372, 11784, 17196, 22608}, 1149},    {96000, {1920, 12744, 23568, 34392, 45216}, 2302},
        {192000, {3840, 25494, 47148, 68802, 90456}, 4603},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate));
        const Handle player = open_with(tempo_song(), options_at(c.rate));
        RowStarts starts;
        modplayer_set_row_callback(player.get(), &RowStarts::record, &starts);
        const Frames frames = render(player.get(), size_t(c.row_starts[4]), 1000);
        EXPECT_EQ(starts.frames, std::vector<int64_t>(std::begin(c.row_starts), std::end(c.row_starts)));
        int sounding = 0;
        for (size_t k = 0; k < frames.size(); k += 2) sounding += frames[k] != 0 || frames[k + 1] != 0;
        EXPECT_EQ(sounding, c.sounding_frames);
        EXPECT_EQ(info_of(player.get()).pass_frames, c.row_starts[4]);
    }
}

TEST(Rates, OutsideTheRangeAreRefused) {
    const std::vector<uint8_t> file = tempo_song();
    for (int rate : {7999, 192001, 0, -48000}) {
        int error = 0;
        const modplayer_options options = options_at(rate);
        EXPECT_EQ(modplayer_open_with(file.data(), file.size(), &options, &error), nullptr);
        EXPECT_EQ(error, MODPLAYER_ERROR_RATE) << rate;
        EXPECT_EQ(modplayer_open(file.data(), file.size(), rate, &error), nullptr);
        EXPECT_EQ(error, MODPLAYER_ERROR_RATE) << rate;
    }
    EXPECT_STREQ(modplayer_error_text(MODPLAYER_ERROR_RATE), "the rate is outside 8000 to 192000 frames/s");
}

// The first frame after row 0 starts (at frame 960) of the left channel song.
std::pair<int, int> first_sounding_frame(const modplayer_options& options) {
    const Handle player = open_with(left_channel_song(), options);
    const Frames frames = render(player.get(), 961);
    return {frames[2 * 960], frames[2 * 960 + 1]};
}

TEST(Separation, MovesWeightBetweenTheSidesAndAtHundredLeavesTheFramesAsTheyAre) {
    // At 100 as the players: byte 127 at volume 64 and pan 15 gives 16256 on the left
    // after the downmix of four channels, 15240 interpolated.
    const struct {
        int separation;
        int interpolation;
        std::pair<int, int> frame;
    } cases[] = {
        {100, 0, {16256, 0}},     {0, 0, {8128, 8128}}, {50, 0, {12192, 4064}},
        {200, 0, {24384, -8128}}, {100, 1, {15240, 0}}, {0, 1, {7620, 7620}},
    };
    for (const auto& c : cases) {
        modplayer_options options = options_at(48000);
        options.stereo_separation = c.separation;
        options.interpolation = c.interpolation;
        EXPECT_EQ(first_sounding_frame(options), c.frame) << c.separation << "%, interpolation " << c.interpolation;
    }

    const std::vector<uint8_t> builtin = file_bytes(BUILTIN_MODULE);
    const Frames plain = render(open_with(builtin, options_at(48000)).get(), 200000);
    // Set back to 100 before the first frame, and 0 alike on both sides everywhere.
    const Handle player = open_with(builtin, options_at(48000));
    ASSERT_EQ(modplayer_set_stereo_separation(player.get(), 30), MODPLAYER_OK);
    ASSERT_EQ(modplayer_set_stereo_separation(player.get(), 100), MODPLAYER_OK);
    EXPECT_EQ(render(player.get(), 200000, 4801), plain);
    modplayer_options options = options_at(48000);
    options.stereo_separation = 0;
    const Frames centred = render(open_with(builtin, options).get(), 200000);
    size_t unlike = 0;
    for (size_t k = 0; k < centred.size(); k += 2) unlike += centred[k] != centred[k + 1];
    EXPECT_EQ(unlike, 0u);
    EXPECT_NE(centred, plain);

    for (int percent : {-1, 201}) {
        EXPECT_EQ(modplayer_set_stereo_separation(player.get(), percent), MODPLAYER_ERROR_ARGUMENT) << percent;
        options.stereo_separation = percent;
        int error = 0;
        EXPECT_EQ(modplayer_open_with(builtin.data(), builtin.size(), &options, &error), nullptr);
        EXPECT_EQ(error, MODPLAYER_ERROR_ARGUMENT);
    }
}

TEST(Gain, ScalesTheWeightsInIntegerSteps) {
    // The left weight 3840 (4 * 64 * 15) times the gain in 16.16 fixed point (10^(mB/2000),
    // rounded), truncated; then byte 127 weighed and downmixed as at 0 dB. +24 dB clips.
    const struct {
        int millibels;
        int left;
        double left_float;
    } cases[] = {
        {0, 16256, 16256 / 32768.0}, {600, 32431, 32431 / 32768.0},   {-600, 8144, 8144 / 32768.0},
        {-4800, 63, 63 / 32768.0},   {2400, 32767, 257636 / 32768.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.millibels) + " mB");
        modplayer_options options = options_at(48000);
        options.gain_millibels = c.millibels;
        EXPECT_EQ(first_sounding_frame(options), std::make_pair(c.left, 0));
        const Handle player = open_with(left_channel_song(), options);
        std::vector<float> frames(2 * 961);
        ASSERT_EQ(modplayer_render_float(player.get(), frames.data(), 961), 961u);
        EXPECT_EQ(frames[2 * 960], float(c.left_float));
        EXPECT_EQ(frames[2 * 960 + 1], 0.0f);
    }
    // Set while it plays, from the next step of 960 frames on; back at 0 as before.
    const Handle player = open_with(left_channel_song(), options_at(48000));
    render(player.get(), 1000);
    ASSERT_EQ(modplayer_set_gain(player.get(), 600), MODPLAYER_OK);
    const Frames frames = render(player.get(), 1000);
    EXPECT_EQ(frames[2 * 919], 16256) << "frame 1919, the last of the step mixed before";
    EXPECT_EQ(frames[2 * 920], 32431) << "frame 1920";
    for (int millibels : {-4801, 2401}) {
        EXPECT_EQ(modplayer_set_gain(player.get(), millibels), MODPLAYER_ERROR_ARGUMENT) << millibels;
    }
}

TEST(Mono, GivesOneSamplePerFrameTheMeanOfBothSidesBeforeTheClip) {
    const std::vector<uint8_t> file = busy_module("8CHN", 11);
    const size_t frame_count = 100000;
    std::vector<float> stereo(2 * frame_count);
    ASSERT_EQ(modplayer_render_float(open_with(file, options_at(44100)).get(), stereo.data(), frame_count),
              frame_count);
    modplayer_options options = options_at(44100);
    options.mono = 1;
    const Handle player = open_with(file, options);
    const Frames mono = render(player.get(), frame_count, 777, 1);
    size_t unlike = 0;
    for (size_t k = 0; k < frame_count; ++k) {
        const int mean = (int(stereo[2 * k] * 32768) + int(stereo[2 * k + 1] * 32768)) >> 1;
        unlike += mono[k] != (mean < -32768 ? -32768 : mean > 32767 ? 32767 : mean);
    }
    EXPECT_EQ(unlike, 0u);
    // The left channel song: (16256 + 0) / 2.
    modplayer_options left = options_at(48000);
    left.mono = 1;
    EXPECT_EQ(render(open_with(left_channel_song(), left).get(), 961, 960, 1)[960], 8128);
    options.mono = 2;
    int error = 0;
    EXPECT_EQ(modplayer_open_with(file.data(), file.size(), &options, &error), nullptr);
    EXPECT_EQ(error, MODPLAYER_ERROR_ARGUMENT);
}

TEST(Float, AreTheSixteenBitSamplesBeforeTheClip) {
    // Four channels of byte 127 at full volume: the mix goes beyond the 16-bit range.
    ModuleBuilder builder("M.K.");
    builder.sample(1, {.loop_start = 0, .loop_length = 50, .data = constant_data(100, 127)});
    for (int channel = 0; channel < 4; ++channel) builder.cell(0, 0, channel, {.period = 428, .sample = 1});
    for (const std::vector<uint8_t>& file : {builder.file(), file_bytes(BUILTIN_MODULE)}) {
        const size_t frame_count = 50000;
        const Frames frames = render(open_with(file, options_at(48000)).get(), frame_count);
        std::vector<float> floats(2 * frame_count);
        const Handle player = open_with(file, options_at(48000));
        // In calls that leave blocks half taken, and from 16-bit frames to floats between.
        ASSERT_EQ(modplayer_render_float(player.get(), floats.data(), 1234), 1234u);
        render(player.get(), 1000);
        ASSERT_EQ(modplayer_render_float(player.get(), floats.data() + 2 * 2234, frame_count - 2234),
                  frame_count - 2234);
        size_t beyond = 0, unlike = 0;
        for (size_t k = 0; k < 2 * frame_count; ++k) {
            if (k >= 2 * 1234 && k < 2 * 2234) continue;
            const float value = floats[k] * 32768;
            const int whole = int(value);
            unlike += float(whole) != value;  // every value is a whole number of 16-bit steps
            const int clipped = whole < -32768 ? -32768 : whole > 32767 ? 32767 : whole;
            unlike += clipped != frames[k];
            beyond += whole != clipped;
        }
        EXPECT_EQ(unlike, 0u);
        if (file.size() != file_bytes(BUILTIN_MODULE).size()) {
            EXPECT_GT(beyond, 0u) << "the loud mix goes beyond";
        }
    }
}

}  // namespace
